// The archive behind a mount: which of its entries are shown, how mount
// paths find them, and the locks every file-system operation holds for its
// own length. Operations run on several threads at once: readers share the
// tree, a change or a reload has it to itself.
//
// A read-write mount gathers its changes into one change group, which
// commits at the points TMountCommits chooses; until then other programs
// see the archive as at the last commit.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "MountWrites.h"
#include "corvanta/Archive.h"
#include "corvanta/Outcomes.h"
#include "corvanta/Reader.h"

namespace cli {

// The mount's top folder, which the archive has no node for.
constexpr uint32_t MountRoot = 0xFFFFFFFEu;

class TMountPrefetch;

// A thread that takes no signals: Ctrl-C must reach a thread of the loop,
// which then ends it.
std::thread ThreadWithoutSignals(std::function<void()> run);

// The errno (positive) that answers an engine error of this kind.
int ErrnoOf(corvanta::ErrorKind kind, int errnoValue = 0);

class TMountedArchive {
 public:
  using TClock = std::chrono::steady_clock;

  // Opens the archive, for changing when readWrite, and lets go of its lock.
  TMountedArchive(const std::string& archivePath, bool readWrite);
  // Ends the change group, with the digest.
  ~TMountedArchive();

  bool ReadWrite() const { return readWrite_; }
  const std::string& ArchivePath() const { return path_; }
  corvanta::Archive& Archive() { return *a_; }
  const corvanta::Archive& Archive() const { return *a_; }
  corvanta::PieceCache& Cache() { return cache_; }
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

  // While one lives, the tree may be read and the archive's lock is held.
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

  // While one lives, no operation reads, and for a change of the archive
  // the group holds its exclusive lock (taking it may throw Error Locked).
  class TChanging {
   public:
    enum class TFor { Change, Commit };
    explicit TChanging(TMountedArchive& m, TFor purpose = TFor::Change);
    ~TChanging();
    TChanging(const TChanging&) = delete;
    TChanging& operator=(const TChanging&) = delete;

   private:
    TMountedArchive& m_;
    std::unique_lock<std::shared_mutex> inside_;
    std::optional<corvanta::Archive::Hold> hold_;
  };

  // --- under a TReading or TChanging -------------------------------------------
  // The node shown at a mount path ("/a/b"), MountRoot for "/", NoEntry when
  // nothing is shown there.
  uint32_t Resolve(const std::string& mountPath) const;
  // The shown entries of a folder (a node or MountRoot), in stored order.
  const std::vector<uint32_t>& ShownChildren(uint32_t folder) const;
  bool IsFolder(uint32_t node) const;
  // The reader of a shown file, kept while the tree stays as it is.
  corvanta::StoredFile& FileOf(uint32_t node);
  // Logs a message the first time it comes up.
  void LogOnce(const std::string& message);
  // Logs, once for each, the program that holds the archive's lock.
  void LogLockHolder();

  // --- under a TChanging, read-write mounts only ----------------------------------
  // The errno of a request's outcome (0 when it went through); a rollback of
  // the group logs what it lost and shows the archive anew.
  int Answered(const corvanta::Outcome& outcome);
  // After a change placed node (new, stored anew, renamed or moved): it and
  // what lies below it are shown as they are now.
  void Entered(uint32_t node);
  // After a change took node out of folder (a node or MountRoot).
  void Left(uint32_t node, uint32_t folder);
  // Commits the group; with the digest when withDigest. A failed commit is
  // logged with each path it lost.
  void Commit(bool withDigest);
  // Commits when the group has gathered its share of bytes.
  void CommitWhenFull();

  // --- for TMountCommits ------------------------------------------------------------
  // Since when the group holds changes not committed, if it does.
  std::optional<TClock::time_point> PendingSince() const;
  TClock::time_point LastChange() const;
  // An intermediate commit cleared the digest since the last one that set it.
  bool DigestOwed() const { return digestOwed_; }

 private:
  void EnterShared();
  void LeaveShared();
  void TakeSharedLock();
  // Shows the tree anew when taking the lock read it again.
  void CatchUp();
  // After the tree was read again or rolled back.
  void TreeChanged();
  std::string HiddenReason(uint32_t node) const;
  bool ShownWithParents(uint32_t node);
  void Forget(uint32_t node);
  void Show(uint32_t node);
  void NoteChange();
  void LogLost(const std::string& what);

  std::string path_;
  bool readWrite_;
  timespec mountedAt_{};
  std::atomic<uint64_t> outsideChanges_{0};
  std::unique_ptr<corvanta::Archive> a_;
  std::unique_ptr<corvanta::ChangeGroup> group_;
  uint64_t generation_ = 0;  // of the tree shown
  corvanta::PieceCache cache_{48u << 20};
  std::unique_ptr<TPendingFiles> pending_;
  TMountPrefetch* prefetch_ = nullptr;
  std::vector<uint8_t> shown_;  // by node: 0 not yet known, 1 shown, 2 left out
  std::unordered_map<uint32_t, std::vector<uint32_t>> children_;
  std::unordered_map<uint32_t, std::string> damage_;  // by node
  std::mutex rangesMutex_;
  std::unordered_map<uint32_t, std::unique_ptr<corvanta::StoredFile>> ranges_;
  uint64_t nextCacheKey_ = 0;  // a file stored anew keeps its node, not its pieces

  std::shared_mutex inside_;  // shared by readers, whole for a change
  std::mutex gate_;           // guards the archive's lock and what follows
  std::condition_variable drained_;
  int holders_ = 0;           // readers inside under the one hold
  bool draining_ = false;     // new readers wait until the lock was let go
  std::optional<corvanta::Archive::Hold> readHold_;
  TClock::time_point lockSince_;
  std::atomic<int64_t> pendingSince_{0};  // steady clock ticks; 0 when nothing waits
  std::atomic<int64_t> lastChange_{0};
  std::atomic<bool> digestOwed_{false};
  std::mutex logMutex_;
  std::set<std::string> logged_;
};

}  // namespace cli
