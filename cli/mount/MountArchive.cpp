/*
 * Serves one open archive to many file-system threads as a tree of shown nodes. Readers come in
 * through TReading and share a single hold of the archive's lock; a change comes in through
 * TChanging and is alone. Taking the lock for either leads to CatchUp, which rebuilds the tree if
 * its generation moved. The rebuild judges live nodes into shown_ and lists the shown ones in
 * children_, from which Resolve and ShownChildren answer; Entered and Left patch both after a
 * single change. Changes gather in group_ until Commit, and a rollback rebuilds the tree again.
 */
#include "MountArchive.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include "CliOutput.h"
#include "corvanta/Names.h"

namespace cli {

namespace {

// Past this, new operations wait until the ones inside are done and the lock
// was let go once, so a writer waiting for it gets its turn.
constexpr auto kLongestHold = std::chrono::milliseconds(250);
// Long enough for a waiting writer to see the lock free.
constexpr auto kLockGap = std::chrono::milliseconds(20);
// The group commits once it has gathered this many bytes.
constexpr uint64_t kCommitEveryBytes = 64ull << 20;
// Who holds the lock is looked up again after this.
constexpr auto kHolderLookupGap = std::chrono::seconds(5);

// ShownChildren returns a reference, so a folder without a list needs an empty vector that
// outlives the call.
const std::vector<uint32_t> kNoChildren;

int64_t Ticks(TMountedArchive::TClock::time_point t) { return t.time_since_epoch().count(); }

TMountedArchive::TClock::time_point FromTicks(int64_t ticks) {
  return TMountedArchive::TClock::time_point(TMountedArchive::TClock::duration(ticks));
}

std::string ProcessName(const std::string& pid) {
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  // If the process has ended meanwhile, the read fails and the name stays empty.
  std::getline(comm, name);
  return name.empty() ? "a program" : name;
}

bool HasFileOpen(const std::string& pid, const struct stat& file) {
  const std::string fds = "/proc/" + pid + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* d = readdir(dir)) {
    struct stat st;
    // stat follows the descriptor's link to the open file, so device and inode match whatever path
    // the process opened it by.
    if (d->d_name[0] != '.' && stat((fds + "/" + d->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The other processes that have the file open: "corvanta-cli (process 41)".
std::string OtherProcessesWith(const std::string& path) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return {};
  std::string found;
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  const std::string self = std::to_string(getpid());
  while (dirent* d = readdir(proc)) {
    const std::string pid = d->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self || !HasFileOpen(pid, file)) continue;
    found += (found.empty() ? "" : ", ") + ProcessName(pid) + " (process " + pid + ")";
  }
  closedir(proc);
  return found;
}

}  // namespace

std::thread ThreadWithoutSignals(std::function<void()> run) {
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits its creator's mask. Blocking before it starts leaves no moment in which
  // it could take a signal; the caller then gets its own mask back.
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread thread(std::move(run));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

int ErrnoOf(corvanta::ErrorKind kind, int errnoValue) {
  using corvanta::ErrorKind;
  switch (kind) {
    case ErrorKind::NotFound: return ENOENT;
    case ErrorKind::Exists: return EEXIST;
    case ErrorKind::NameNotAllowed: return EINVAL;
    case ErrorKind::NameTooLong: return ENAMETOOLONG;
    case ErrorKind::ArchiveFull:
    case ErrorKind::RootTableFull: return ENOSPC;
    case ErrorKind::Locked: return EBUSY;
    case ErrorKind::ReadOnly: return EROFS;
    case ErrorKind::Io: return errnoValue > 0 ? errnoValue : EIO;
    case ErrorKind::Stopped: return EINTR;
    case ErrorKind::Damaged:
    case ErrorKind::Other: break;
  }
  return EIO;
}

TMountedArchive::TMountedArchive(const std::string& archivePath, bool readWrite)
    : path_(archivePath), readWrite_(readWrite) {
  clock_gettime(CLOCK_REALTIME, &mountedAt_);
  a_ = corvanta::Archive::Open(archivePath, readWrite ? corvanta::Access::Change : corvanta::Access::Read);
  for (const std::string& notice : a_->TakeNotices()) PrintWarning(path_, notice);
  for (const corvanta::DamageNote& d : a_->Damage()) {
    const std::string message = (d.Path.empty() ? "" : "\"" + d.Path + "\" is damaged: ") + d.Reason;
    PrintWarning(path_, message);
    // HiddenReason words damage the same way, so remembering the message keeps TreeChanged below
    // from printing an equal one again.
    logged_.insert(message);
  }
  if (readWrite) {
    group_ = std::make_unique<corvanta::ChangeGroup>(*a_);  // refuses an archive that can't change
    pending_ = std::make_unique<TPendingFiles>();
  }
  // Set before any lock is taken, so the first CatchUp does not count the opening as a change from
  // outside.
  generation_ = a_->Generation();
  TreeChanged();
}

TMountedArchive::~TMountedArchive() {
  if (!group_) return;
  try {
    group_->End();
  } catch (const corvanta::Error& e) {
    LogLost(e.what());
  }
}

// --- locks ----------------------------------------------------------------------

TMountedArchive::TReading::TReading(TMountedArchive& m) : m_(m), inside_(m.inside_) { m_.EnterShared(); }

// The body runs before inside_ is released, so the shared hold is gone by the time a waiting
// TChanging gets in.
TMountedArchive::TReading::~TReading() { m_.LeaveShared(); }

void TMountedArchive::EnterShared() {
  std::unique_lock gate(gate_);
  // With overlapping readers the count might never reach 0. If the lock was taken at 0 ms and a
  // reader comes at 300 ms with another still inside, it waits for those to leave. A thread must
  // therefore not nest a second TReading: it could wait for itself.
  if (holders_ > 0 && TClock::now() - lockSince_ > kLongestHold) draining_ = true;
  if (draining_) {
    drained_.wait(gate, [this] { return !draining_; });
    // Sleeps with gate_ held, so the other woken readers can't take the lock during the gap. They
    // then find holders_ above 0 and join without a sleep of their own.
    if (holders_ == 0) std::this_thread::sleep_for(kLockGap);
  }
  // Counted only once the lock is held: if taking it throws, the count stays 0 and the next reader
  // tries again.
  if (holders_ == 0) TakeSharedLock();
  ++holders_;
}

void TMountedArchive::TakeSharedLock() {
  // No reader is inside: reloading can't pull the tree from under one.
  readHold_.emplace(*a_, corvanta::LockFor::Reading);
  CatchUp();
  lockSince_ = TClock::now();
}

void TMountedArchive::LeaveShared() {
  std::lock_guard gate(gate_);
  if (--holders_ > 0) return;
  readHold_.reset();
  draining_ = false;
  drained_.notify_all();
}

TMountedArchive::TChanging::TChanging(TMountedArchive& m, TFor purpose) : m_(m), inside_(m.inside_) {
  // Without a hold_, the destructor also skips NoteChange and the commit by size.
  if (purpose == TFor::Commit) return;
  hold_.emplace(*m_.a_, corvanta::LockFor::Changing);
  m_.CatchUp();
}

TMountedArchive::TChanging::~TChanging() {
  if (!hold_) return;
  hold_.reset();
  m_.NoteChange();
  // inside_ is still held here, so no reader sees the commit or a rollback. At 70,000,000 pending
  // bytes the limit of 67,108,864 is passed and the group commits without the digest.
  if (m_.group_ && m_.group_->PendingBytes() >= kCommitEveryBytes) m_.Commit(false);
}

void TMountedArchive::CatchUp() {
  for (const std::string& notice : a_->TakeNotices()) LogOnce(notice);
  if (a_->Generation() == generation_) return;
  generation_ = a_->Generation();
  // Counts reloads, not single changes: a generation going from 5 to 8 adds 1.
  ++outsideChanges_;
  TreeChanged();
}

void TMountedArchive::LogLockHolder() {
  static std::mutex lookup;
  static TClock::time_point last;
  std::unique_lock lock(lookup, std::try_to_lock);
  // A thread that finds a lookup running leaves instead of queueing for another walk through
  // /proc. After a lookup at 10 s, a call at 13 s returns here and one at 15 s looks again.
  if (!lock || (last != TClock::time_point{} && TClock::now() - last < kHolderLookupGap)) return;
  last = TClock::now();
  const std::string holders = OtherProcessesWith(path_);
  LogOnce("the archive is locked by " + (holders.empty() ? std::string("another program") : holders) +
          "; operations answer EBUSY until it lets go");
}

// --- the change group ---------------------------------------------------------------

void TMountedArchive::NoteChange() {
  if (!group_ || !group_->Locked()) return;
  const int64_t now = Ticks(TClock::now());
  lastChange_ = now;
  int64_t none = 0;
  // Only the first change after a commit sets this. Changes at ticks 100 and 180 leave
  // pendingSince_ at 100 and lastChange_ at 180.
  pendingSince_.compare_exchange_strong(none, now);
}

std::optional<TMountedArchive::TClock::time_point> TMountedArchive::PendingSince() const {
  const int64_t since = pendingSince_.load();
  if (since == 0) return std::nullopt;
  return FromTicks(since);
}

TMountedArchive::TClock::time_point TMountedArchive::LastChange() const { return FromTicks(lastChange_.load()); }

void TMountedArchive::Commit(bool withDigest) {
  // Cleared before the attempt, so a failed commit leaves nothing waiting either: its changes were
  // rolled back. digestOwed_ changes only on success.
  pendingSince_ = 0;
  try {
    group_->Commit(withDigest);
    digestOwed_ = !withDigest;
  } catch (const corvanta::Error& e) {
    LogLost(e.what());
    TreeChanged();  // rolled back to the last commit
  }
}

void TMountedArchive::LogLost(const std::string& what) {
  const std::vector<std::string> lost = group_->TakeLost();
  PrintWarning(path_, "changes were lost, the archive is as at its last commit: " + what);
  for (const std::string& path : lost) PrintWarning(path_, "lost: " + path);
}

int TMountedArchive::Answered(const corvanta::Outcome& outcome) {
  // The rebuild makes node numbers the caller looked up earlier stale.
  if (outcome.RolledBack) {
    LogLost(outcome.Errors.empty() ? std::string("a write failed") : outcome.Errors.front().Message);
    TreeChanged();
  }
  if (outcome.Ok()) return 0;
  int err = EIO;
  for (const corvanta::Problem& p : outcome.Errors) {
    LogOnce(p.Message);
    // The first error with a more telling errno than EIO wins: Damaged followed by NotFound
    // answers -ENOENT.
    if (err == EIO) err = ErrnoOf(p.Kind, p.Errno);
  }
  return -err;
}

// --- what is shown ----------------------------------------------------------------

std::string TMountedArchive::HiddenReason(uint32_t node) const {
  // An empty result means nothing about the node itself hides it; its parents are judged in
  // ShownWithParents.
  const corvanta::Entry e = a_->Node(node);
  const std::string shown = "\"" + e.ShownPath() + "\"";
  auto damage = damage_.find(node);
  if (damage != damage_.end()) return shown + " is damaged: " + damage->second;
  std::string reason;
  if (!corvanta::HostRelativePath(e.Path(), &reason)) return shown + " can't be shown: " + reason;
  // Of entries whose names differ only in case, lookups find one.
  if (a_->Find(e.Path()) != node) return shown + " is left out: an entry of the same name comes first";
  return {};
}

bool TMountedArchive::ShownWithParents(uint32_t node) {
  // Walks up to the first node already judged, then judges the way back down.
  std::vector<uint32_t> way;
  for (int32_t at = int32_t(node); at >= 0 && shown_[size_t(at)] == 0; at = a_->Node(uint32_t(at)).Parent())
    way.push_back(uint32_t(at));
  for (auto it = way.rbegin(); it != way.rend(); ++it) {
    const int32_t parent = a_->Node(*it).Parent();
    // A left-out parent hides its children without a message. If b in a/b/c is damaged, b is
    // logged and c is only marked 2.
    if (parent >= 0 && shown_[size_t(parent)] != 1) {
      shown_[*it] = 2;
      continue;
    }
    const std::string reason = HiddenReason(*it);
    shown_[*it] = reason.empty() ? 1 : 2;
    if (!reason.empty()) LogOnce(reason);
  }
  return shown_[node] == 1;
}

void TMountedArchive::TreeChanged() {
  // Node numbers and readers from before are stale.
  cache_.Clear();
  ranges_.clear();
  damage_.clear();
  for (const corvanta::DamageNote& d : a_->Damage())
    if (d.Node != corvanta::NoEntry) damage_[d.Node] = d.Reason;
  // damage_ must be filled by now, since the judging below reads it through HiddenReason.
  shown_.assign(a_->NodeCount(), 0);
  children_.clear();
  for (uint32_t i = 0; i < a_->NodeCount(); ++i) {
    const corvanta::Entry e = a_->Node(i);
    if (e.IsLive() && ShownWithParents(i)) children_[e.Parent() < 0 ? MountRoot : uint32_t(e.Parent())].push_back(i);
  }
}

void TMountedArchive::Forget(uint32_t node) {
  shown_[node] = 0;
  children_.erase(node);
  ranges_.erase(node);
  const corvanta::Entry e = a_->Node(node);
  if (!e.IsLive() || !e.IsDirectory()) return;
  // Walks the archive's children, not children_, so entries that were left out are judged anew
  // too.
  for (uint32_t child : e.Children())
    if (child != corvanta::NoEntry) Forget(child);
}

void TMountedArchive::Show(uint32_t node) {
  if (!IsFolder(node)) return;
  // The recursion adds keys to children_, but an unordered_map keeps references to its elements
  // valid when it grows.
  std::vector<uint32_t>& shown = children_[node];
  shown.clear();
  for (uint32_t child : a_->Node(node).Children()) {
    if (child == corvanta::NoEntry || !a_->Node(child).IsLive() || !ShownWithParents(child)) continue;
    shown.push_back(child);
    Show(child);
  }
}

void TMountedArchive::Entered(uint32_t node) {
  if (node == corvanta::NoEntry) return;
  // A new node can lie past the end: with 10 nodes known, index 10 needs an 11th mark before
  // Forget writes to it.
  if (shown_.size() < a_->NodeCount()) shown_.resize(a_->NodeCount(), 0);
  Forget(node);
  if (!ShownWithParents(node)) return;
  Show(node);
  const int32_t parent = a_->Node(node).Parent();
  std::vector<uint32_t>& siblings = children_[parent < 0 ? MountRoot : uint32_t(parent)];
  if (std::find(siblings.begin(), siblings.end(), node) == siblings.end()) siblings.push_back(node);
}

void TMountedArchive::Left(uint32_t node, uint32_t folder) {
  if (node == corvanta::NoEntry) return;
  // The caller passes the folder because after a move the node already names its new parent. Marks
  // below the node stay; for a move, Entered clears them.
  std::vector<uint32_t>& siblings = children_[folder];
  siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
  shown_[node] = 0;
  children_.erase(node);
  ranges_.erase(node);
}

uint32_t TMountedArchive::Resolve(const std::string& mountPath) const {
  if (mountPath == "/" || mountPath.empty()) return MountRoot;
  // Stored paths part folders with a backslash, so "/a\b" must not pass for b inside a.
  if (mountPath.find('\\') != std::string::npos) return corvanta::NoEntry;
  std::string reason;
  auto storedPath = corvanta::StoredPathFromTyped(mountPath.substr(1), &reason);
  if (!storedPath) return corvanta::NoEntry;
  const uint32_t node = a_->Find(*storedPath);
  if (node == corvanta::NoEntry || node >= shown_.size() || shown_[node] != 1) return corvanta::NoEntry;
  return node;
}

const std::vector<uint32_t>& TMountedArchive::ShownChildren(uint32_t folder) const {
  auto it = children_.find(folder);
  return it == children_.end() ? kNoChildren : it->second;
}

// MountRoot has no node, so it is tested before the archive is asked.
bool TMountedArchive::IsFolder(uint32_t node) const { return node == MountRoot || a_->Node(node).IsDirectory(); }

corvanta::StoredFile& TMountedArchive::FileOf(uint32_t node) {
  // Readers share the tree, yet each may add to ranges_. The returned reference outlives the lock
  // because entries are dropped only while no reader is inside.
  std::lock_guard lock(rangesMutex_);
  auto& file = ranges_[node];
  if (!file) file = std::make_unique<corvanta::StoredFile>(*a_, node, cache_, ++nextCacheKey_);
  return *file;
}

void TMountedArchive::LogOnce(const std::string& message) {
  std::lock_guard lock(logMutex_);
  // The set is never emptied, so a message that comes up again after a reload stays silent.
  if (logged_.insert(message).second) PrintWarning(path_, message);
}

}  // namespace cli
