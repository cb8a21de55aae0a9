// The one small file interface all engine I/O goes through, so tests can
// count and fail individual writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vfs {

enum class TOpenMode {
  ReadOnly,       // existing file, reading
  ReadWrite,      // existing file, reading and writing
  CreateTruncate  // new or emptied file, reading and writing
};

enum class TLockKind { None, Shared, Exclusive };

struct TFileStamp {
  uint64_t Size = 0;
  int64_t MTimeNs = 0;
  // Which file this is (device and inode, or volume and file index); 0 when
  // the file system can't tell. A file renamed over a path gets another one.
  uint64_t Device = 0;
  uint64_t FileId = 0;
  bool operator==(const TFileStamp&) const = default;
  bool SameFileAs(const TFileStamp& o) const { return Device == o.Device && FileId == o.FileId; }
};

class TFileHandle {
 public:
  virtual ~TFileHandle() = default;
  // Reads up to count bytes; a short count means the end of the file.
  // Throws EVFSIoError on a device error.
  virtual size_t ReadAt(uint64_t offset, void* buffer, size_t count) = 0;
  // Writes all count bytes or throws EVFSIoError (short writes included).
  virtual void WriteAt(uint64_t offset, const void* buffer, size_t count) = 0;
  virtual uint64_t Size() = 0;
  // Reserves disk blocks up to end without changing the file's length, so
  // later writes that grow the file can't run out of space. Best effort
  // where the file system has no such call; throws EVFSIoError on ENOSPC.
  virtual void Reserve(uint64_t end) = 0;
  // Makes what was written durable; throws EVFSIoError when the device
  // refuses. A no-op when CORVANTA_SYNC=0 (for measuring its cost only).
  virtual void Sync() = 0;
  // Cuts or extends the file to length bytes.
  virtual void Truncate(uint64_t length);
  // Takes or changes this handle's lock on the whole file without waiting;
  // false when another open file holds a conflicting one. The lock belongs to
  // the open file, not the process, so two handles of one process conflict.
  virtual bool TryLock(TLockKind kind) { (void)kind; return true; }
  // Size and modification time, for telling whether someone changed the file.
  virtual TFileStamp Stamp() { return {Size(), 0}; }
  const std::string& Path() const { return path_; }

 protected:
  explicit TFileHandle(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

class TFolderHandle;  // FolderHandle.h

enum class TDiskKind { Missing, File, Directory, Other };

// One entry of a folder as a listing sees it: links to folders are told
// apart, since folders are walked and links to them are not followed.
enum class TListedKind { File, Folder, LinkToFolder, DanglingLink, Other, Unreadable };
struct TListedEntry {
  std::string Name;   // UTF-8
  TListedKind Kind = TListedKind::Other;
  std::string Error;  // why its kind could not be read (Unreadable)
};

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;
  // Opens or throws EVFSIoError naming the path and the cause.
  virtual std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) = 0;
  virtual bool Remove(const std::string& path) = 0;  // true when gone afterwards
  virtual TDiskKind Kind(const std::string& path) = 0;
  // Opens the folder at path, made with its missing parents, for making
  // entries below it without following links (FolderHandle.h).
  virtual std::unique_ptr<TFolderHandle> OpenFolder(const std::string& path);
  // Replaces to with from in one step; throws EVFSIoError.
  // The defaults pass to the host's file system.
  virtual void Rename(const std::string& from, const std::string& to);
  // False where Rename can't replace a file that is open (Windows).
  virtual bool RenamesOverOpenFiles();
  // Makes the folder's entries (files created, renamed, removed) durable.
  virtual void SyncFolder(const std::string& folder);
  // The entries of a folder, in the order the host lists them; throws
  // EVFSError naming the folder when it can't be read.
  virtual std::vector<TListedEntry> List(const std::string& folder);
  // The stamp of the file path names now, without opening it for reading;
  // nothing when there is none.
  virtual std::optional<TFileStamp> StampOf(const std::string& path);

  // The file system the engine uses; the host's own unless a test installs another.
  static TFileSystem& Current();
  static void Install(TFileSystem* fs);  // nullptr restores the host's own
};

// The platform's file system: POSIX calls, or Win32 ones on Windows.
TFileSystem& HostFileSystem();
// Its older name, which the tests' wrapping file systems still use.
inline TFileSystem& PosixFileSystem() { return HostFileSystem(); }

// Reads exactly count bytes at offset, zero-filling what lies past the end.
// Returns the number of bytes the file really had.
size_t ReadAtZeroFill(TFileHandle& file, uint64_t offset, void* buffer, size_t count);

std::string ErrnoText(int err);
#ifdef _WIN32
// The system's text for a GetLastError() code, in UTF-8.
std::string WinErrorText(unsigned long err);
#endif

// False when CORVANTA_SYNC=0 asks to skip fsync (benchmarks of its cost).
bool SyncEnabled();

// The folder a path lies in ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace vfs
