// The Windows file backend: CreateFileW with UTF-16 names, positioned reads
// and writes through OVERLAPPED offsets, LockFileEx, FlushFileBuffers and
// MoveFileExW.
#include <cerrno>
#include <windows.h>

#include <algorithm>

#include "FileInterface.h"
#include "VfsErrors.h"
#include "WideText.h"
#include "WinFile.h"

namespace vfs {

std::string WinErrorText(unsigned long err) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n ? std::wstring(text, n) : L"error " + std::to_wstring(err);
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
    wide.pop_back();
  return Utf8FromWide(wide);
}

namespace {

std::string LastErrorText() { return WinErrorText(GetLastError()); }

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = DWORD(offset);
  ov.OffsetHigh = DWORD(offset >> 32);
  return ov;
}

// Windows locks are mandatory for the bytes they cover, so the lock sits on
// one byte far past any archive's end: readers and writers of the data are
// never blocked by it, only other lockers.
constexpr uint64_t kLockByte = uint64_t(1) << 62;

// Size, last-write time and identity of an open handle; false on failure.
bool StampOfHandle(HANDLE h, TFileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  const FILETIME& written = info.ftLastWriteTime;
  const int64_t ticks = int64_t(uint64_t(written.dwHighDateTime) << 32 | written.dwLowDateTime);
  stamp = {uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow, ticks * 100,
           info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  return true;
}

class TWinFile final : public TFileHandle {
 public:
  TWinFile(std::string path, HANDLE h) : TFileHandle(std::move(path)), h_(h) {}
  ~TWinFile() override {
    if (lock_ != TLockKind::None) Unlock();
    CloseHandle(h_);
  }

  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
      OVERLAPPED ov = At(offset + done);
      DWORD n = 0;
      DWORD ask = DWORD(std::min<size_t>(count - done, 1u << 30));
      if (!ReadFile(h_, out + done, ask, &n, &ov)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        throw EVFSIoError("Can't read " + Path() + ": " + LastErrorText());
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    size_t done = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
      OVERLAPPED ov = At(offset + done);
      DWORD n = 0;
      DWORD ask = DWORD(std::min<size_t>(count - done, 1u << 30));
      if (!WriteFile(h_, in + done, ask, &n, &ov)) {
        DWORD err = GetLastError();
        if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL)
          throw EVFSIoError("Not enough disk space for " + Path() + ": " + WinErrorText(err), ENOSPC);
        throw EVFSIoError("Can't write " + Path() + ": " + WinErrorText(err));
      }
      if (n == 0) throw EVFSIoError("Can't write " + Path() + ": short write");
      done += n;
    }
  }

  uint64_t Size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h_, &size)) throw EVFSIoError("Can't stat " + Path() + ": " + LastErrorText());
    return uint64_t(size.QuadPart);
  }

  void Reserve(uint64_t end) override {
    // The allocation size only ever grows here: setting it below the
    // file's length would cut the file.
    if (end <= reserved_) return;
    uint64_t from = std::max(Size(), reserved_);
    if (end <= from) return;
    constexpr uint64_t kStep = 256 * 1024;
    end = (end + kStep - 1) / kStep * kStep;
    FILE_ALLOCATION_INFO info{};
    info.AllocationSize.QuadPart = LONGLONG(end);
    if (!SetFileInformationByHandle(h_, FileAllocationInfo, &info, sizeof info)) {
      DWORD err = GetLastError();
      if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL)
        throw EVFSIoError("Not enough disk space for " + Path() + ": " + WinErrorText(err), ENOSPC);
      // Unsupported by the file system: writes will find out.
    }
    reserved_ = end;
  }

  void Sync() override {
    if (!SyncEnabled()) return;
    if (!FlushFileBuffers(h_))
      throw EVFSIoError("Can't make " + Path() + " durable: " + LastErrorText());
  }

  void Truncate(uint64_t length) override {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = LONGLONG(length);
    if (!SetFileInformationByHandle(h_, FileEndOfFileInfo, &info, sizeof info))
      throw EVFSIoError("Can't set the length of " + Path() + ": " + LastErrorText());
    reserved_ = std::min(reserved_, length);
  }

  bool TryLock(TLockKind kind) override {
    if (kind == lock_) return true;
    if (kind == TLockKind::None) {
      Unlock();
      return true;
    }
    if (kind == TLockKind::Shared) {
      if (lock_ == TLockKind::None) return Lock(TLockKind::Shared);
      // A handle may take a shared lock over its own exclusive one; the
      // first unlock then drops the exclusive, so the change has no gap.
      if (!Lock(TLockKind::Shared)) return false;
      Unlock();
      lock_ = TLockKind::Shared;
      return true;
    }
    // Windows can't turn a shared lock into an exclusive one in place:
    // the shared one is let go and taken again when the exclusive is refused.
    const TLockKind before = lock_;
    if (before == TLockKind::Shared) Unlock();
    if (Lock(TLockKind::Exclusive)) return true;
    if (before == TLockKind::Shared && !Lock(TLockKind::Shared))
      throw EVFSIoError("Can't lock " + Path() + ": another program took it while it was being changed");
    return false;
  }

  TFileStamp Stamp() override {
    TFileStamp stamp;
    if (!StampOfHandle(h_, stamp)) throw EVFSIoError("Can't stat " + Path() + ": " + LastErrorText());
    return stamp;
  }

 private:
  // Takes kind without waiting; sets lock_ when it was granted.
  bool Lock(TLockKind kind) {
    OVERLAPPED ov = At(kLockByte);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == TLockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(h_, flags, 0, 1, 0, &ov)) {
      lock_ = kind;
      return true;
    }
    DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
    // A file system without locks can't be shared safely, but refusing
    // every change there would be worse.
    if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) return true;
    throw EVFSIoError("Can't lock " + Path() + ": " + WinErrorText(err));
  }

  void Unlock() {
    OVERLAPPED ov = At(kLockByte);
    UnlockFileEx(h_, 0, 1, 0, &ov);
    lock_ = TLockKind::None;
  }

  HANDLE h_;
  uint64_t reserved_ = 0;  // space is held up to here
  TLockKind lock_ = TLockKind::None;
};

bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class TWinFileSystem final : public TFileSystem {
 public:
  std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) override {
    const std::wstring wide = SystemPath(path);
    const DWORD access = mode == TOpenMode::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD disposition = mode == TOpenMode::CreateTruncate ? CREATE_ALWAYS : OPEN_EXISTING;
    // Shared for deleting too, so the archive's hash list and journal can be
    // renamed over and removed as on POSIX while a reader holds them.
    HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (IsFolder(wide)) throw EVFSIoError("Can't open " + path + ": it is a folder", EISDIR);
      throw EVFSIoError("Can't open " + path + ": " + WinErrorText(err));
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      throw EVFSIoError("Can't open " + path + ": not a file on disk");
    }
    return AdoptWinFile(path, h);
  }

  bool Remove(const std::string& path) override {
    if (DeleteFileW(SystemPath(path).c_str())) return true;
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  }

  void Rename(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      throw EVFSIoError("Can't rename " + from + " to " + to + ": " + LastErrorText());
  }

  // A file open elsewhere, even shared for deleting, refuses to be replaced.
  bool RenamesOverOpenFiles() override { return false; }

  // Windows keeps a folder's entries durable with the files' own metadata
  // (MOVEFILE_WRITE_THROUGH covers the renames); there is no folder to flush.
  void SyncFolder(const std::string&) override {}

  std::optional<TFileStamp> StampOf(const std::string& path) override {
    // No access asked for: only the file's attributes are read.
    HANDLE h = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    TFileStamp stamp;
    const bool known = StampOfHandle(h, stamp);
    CloseHandle(h);
    if (!known) return std::nullopt;
    return stamp;
  }

  TDiskKind Kind(const std::string& path) override {
    DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return TDiskKind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TDiskKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return TDiskKind::Other;
    return TDiskKind::File;
  }
};

}  // namespace

std::unique_ptr<TFileHandle> AdoptWinFile(std::string path, void* handle) {
  return std::make_unique<TWinFile>(std::move(path), static_cast<HANDLE>(handle));
}

TFileSystem& HostFileSystem() {
  static TWinFileSystem fs;
  return fs;
}

}  // namespace vfs
