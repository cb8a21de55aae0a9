// The archive behind a mount: which of its entries are shown, how mount
// paths find them, and the locks every file-system operation holds for its
// own length. Operations run on several threads at once: readers share the
// tree, a change or a reload has it to itself.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "MountWrites.h"
#include "PieceCache.h"
#include "PieceIndex.h"
#include "VFSFile.h"
#include "corvanta/Archive.h"

namespace cli {

// The mount's top folder, which the archive has no node for.
constexpr uint32_t MountRoot = 0xFFFFFFFEu;

class TMountPrefetch;

class TMountedArchive {
 public:
  // Opens the archive, for changing when readWrite, and lets go of its lock.
  TMountedArchive(const std::string& archivePath, bool readWrite);
  ~TMountedArchive();

  bool ReadWrite() const { return readWrite_; }
  const std::string& ArchivePath() const { return path_; }
  vfs::TVFSFile& Archive() { return *a_; }
  vfs::TPieceCache& Cache() { return cache_; }
  // The top folder's time stamps: the archive has no date of its own.
  timespec MountedAt() const { return mountedAt_; }
  // Counts the changes other programs made to the archive. Files show it as
  // the nanoseconds of their time stamps: a stored date has only the day, so
  // a file stored anew with its old size would otherwise look unchanged to
  // the kernel, which would go on serving the old bytes it keeps.
  long OutsideChanges() const { return long(outsideChanges_.load() % 1'000'000'000); }
  // Files being written; read-write mounts only. Take its mutex after a
  // TReading or TChanging, never before.
  TPendingFiles& Pending() { return *pending_; }
  // What reads small files ahead after a listing; none unless the mount is served.
  TMountPrefetch* Prefetch() const { return prefetch_; }
  void SetPrefetch(TMountPrefetch* prefetch) { prefetch_ = prefetch; }

  // While one lives, the tree may be read and the archive's shared lock is held.
  class TReading {
   public:
    explicit TReading(TMountedArchive& m);
    ~TReading();
    TReading(const TReading&) = delete;
    TReading& operator=(const TReading&) = delete;

   private:
    TMountedArchive& m_;
    std::shared_lock<std::shared_mutex> inside_;
  };

  // While one lives, no operation reads and the archive's exclusive lock is held.
  class TChanging {
   public:
    explicit TChanging(TMountedArchive& m);
    ~TChanging();
    TChanging(const TChanging&) = delete;
    TChanging& operator=(const TChanging&) = delete;

   private:
    TMountedArchive& m_;
    std::unique_lock<std::shared_mutex> inside_;
  };

  // --- under a TReading or TChanging -------------------------------------------
  // The node shown at a mount path ("/a/b"), MountRoot for "/", NotFound when
  // nothing is shown there.
  uint32_t Resolve(const std::string& mountPath) const;
  // The shown entries of a folder (a node or MountRoot), in stored order.
  const std::vector<uint32_t>& ShownChildren(uint32_t folder) const;
  bool IsFolder(uint32_t node) const;
  // The reader of a shown file, kept while the tree stays as it is.
  vfs::TStoredFileRange& RangeOf(uint32_t node);
  // Logs a message the first time it comes up.
  void LogOnce(const std::string& message);

 private:
  void EnterShared();
  void LeaveShared();
  void TakeSharedLock();
  // After the tree was read again or changed.
  void TreeChanged();
  std::string HiddenReason(uint32_t node) const;
  bool ShownWithParents(uint32_t node);

  std::string path_;
  bool readWrite_;
  timespec mountedAt_{};
  std::atomic<uint64_t> outsideChanges_{0};
  std::unique_ptr<corvanta::Archive> handle_;
  vfs::TVFSFile* a_ = nullptr;  // the handle's engine view
  vfs::TPieceCache cache_;
  std::unique_ptr<TPendingFiles> pending_;
  TMountPrefetch* prefetch_ = nullptr;
  std::vector<uint8_t> shown_;  // by node: 0 not yet known, 1 shown, 2 left out
  std::unordered_map<uint32_t, std::vector<uint32_t>> children_;
  std::mutex rangesMutex_;
  std::unordered_map<uint32_t, std::unique_ptr<vfs::TStoredFileRange>> ranges_;

  std::shared_mutex inside_;  // shared by readers, whole for a change
  std::mutex gate_;           // guards the archive's lock and what follows
  std::condition_variable drained_;
  int holders_ = 0;           // readers inside under the one shared lock
  bool draining_ = false;     // new readers wait until the lock was let go
  std::chrono::steady_clock::time_point lockSince_;
  std::mutex logMutex_;
  std::set<std::string> logged_;
};

}  // namespace cli
