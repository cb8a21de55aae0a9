// Files being written through a read-write mount: each lives in a private
// temporary file from its first open for writing until it is stored, as one
// request, when the last handle on it is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace cli {

struct TPendingFile {
  std::string MountPath;  // where it shows: "/a/b.txt"
  std::string TempPath;   // its bytes, under the file's own name
  int Fd = -1;
  int Handles = 0;
  std::atomic<bool> Dirty = false;  // differs from what is stored
  std::atomic<bool> Unlinked = false;  // removed while open: never stored
};

class TPendingFiles {
 public:
  TPendingFiles();  // throws std::runtime_error when no temporary folder can be made
  ~TPendingFiles();

  // The pending file at a mount path (names compared as the archive does).
  std::shared_ptr<TPendingFile> Find(const std::string& mountPath);
  // A new, empty pending file at mountPath with one handle on it; its
  // temporary file is named name, the name it is to be stored under.
  std::shared_ptr<TPendingFile> Begin(const std::string& mountPath, const std::string& name);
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
  uint64_t counter_ = 0;
  std::map<std::string, std::shared_ptr<TPendingFile>> files_;  // by folded mount path
};

// The size of a pending file's bytes now, or nothing when it can't be told.
std::optional<uint64_t> PendingSize(const TPendingFile& file);

}  // namespace cli
