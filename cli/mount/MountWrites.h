// Files being written through a read-write mount: each lives in a private
// temporary file from its first open for writing until the last handle on it
// is closed; it is stored into the mount's change group, as one request, on
// each close after a write.
//
// The temporary files lie in a folder of the mount's own, locked while the
// mount lives; a mount that was killed leaves its folder unlocked, and the
// next mount removes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace cli {

// Files up to this size are kept in memory; a larger one moves to a
// temporary file on disk.
constexpr uint64_t PendingInMemoryLimit = 64ull << 20;

struct TPendingFile {
  std::string MountPath;  // where it shows: "/a/b.txt"
  std::string Name;       // its last name
  // Its bytes on disk, under the file's own name; empty while in memory.
  std::string TempPath;
  std::mutex Moving;      // held by writes, while Fd may move to disk
  int Fd = -1;
  int Handles = 0;
  std::atomic<bool> Dirty = false;  // differs from what is stored
  std::atomic<bool> Unlinked = false;  // removed while open: never stored
  bool New = false;     // nothing was stored at its path when it began
  bool Stored = false;  // a close stored it at least once
  int32_t Date = 0;     // the DOS date it was given while pending, or 0
};

class TPendingFiles {
 public:
  TPendingFiles();  // throws std::runtime_error when no temporary folder can be made
  ~TPendingFiles();

  // The pending file at a mount path (names compared as the archive does).
  std::shared_ptr<TPendingFile> Find(const std::string& mountPath);
  // A new, empty pending file at mountPath with one handle on it, in
  // memory; name is the name it is to be stored under.
  std::shared_ptr<TPendingFile> Begin(const std::string& mountPath, const std::string& name);
  // Moves a file's bytes from memory to a temporary file on disk, keeping
  // its Fd; under file.Moving.
  void MoveToDisk(TPendingFile& file);
  // Takes a file out of sight, as unlink does, while its handles live on.
  void Forget(const std::shared_ptr<TPendingFile>& file);
  // Takes a handle away; the last one forgets the file and removes its bytes.
  void End(const std::shared_ptr<TPendingFile>& file);
  // The pending files directly inside a folder, by their names.
  std::map<std::string, std::shared_ptr<TPendingFile>> In(const std::string& folderPath);

  std::mutex& Mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::string root_;
  int lock_ = -1;  // held while the mount lives
  std::atomic<uint64_t> counter_{0};
  std::map<std::string, std::shared_ptr<TPendingFile>> files_;  // by folded mount path
};

// Removes the temporary folders below parent ("/tmp") of mounts that no
// longer run: those whose lock is free, and empty ones of a minute ago or
// older that have no lock at all.
void TidyAbandonedMountFolders(const std::string& parent);

// A mount path folded as the archive compares names: A to Z without case.
std::string FoldedMountPath(std::string mountPath);

// The size of a pending file's bytes now, or nothing when it can't be told.
std::optional<uint64_t> PendingSize(const TPendingFile& file);

}  // namespace cli
