#include "MountArchive.h"

#include <thread>

#include "CliSupport.h"
#include "Codepage1252.h"
#include "SafePath.h"
#include "VFSTree.h"

namespace cli {

namespace {

// Past this, new operations wait until the ones inside are done and the lock
// was let go once, so a writer waiting for it gets its turn.
constexpr auto kLongestHold = std::chrono::milliseconds(250);
// Long enough for a waiting writer to see the lock free.
constexpr auto kLockGap = std::chrono::milliseconds(20);

const std::vector<uint32_t> kNoChildren;

}  // namespace

TMountedArchive::TMountedArchive(const std::string& archivePath, bool readWrite)
    : path_(archivePath), readWrite_(readWrite) {
  clock_gettime(CLOCK_REALTIME, &mountedAt_);
  handle_ = readWrite ? OpenForChanging(archivePath) : OpenForReading(archivePath);
  a_ = &handle_->Engine();
  // Opening has told of the damage already.
  for (const vfs::TDamage& d : a_->Damage())
    if (!d.Path.empty()) logged_.insert("\"" + ShownPath(d.Path) + "\" is damaged: " + d.Reason);
  TreeChanged();
  a_->HoldLock(vfs::TLockKind::None);
  if (readWrite) pending_ = std::make_unique<TPendingFiles>();
}

TMountedArchive::~TMountedArchive() {
  try {
    a_->Close();
  } catch (const std::exception& e) {
    PrintError(path_, e.what());
  }
}

// --- locks ----------------------------------------------------------------------

TMountedArchive::TReading::TReading(TMountedArchive& m) : m_(m), inside_(m.inside_) { m_.EnterShared(); }

TMountedArchive::TReading::~TReading() { m_.LeaveShared(); }

void TMountedArchive::EnterShared() {
  std::unique_lock gate(gate_);
  if (holders_ > 0 && std::chrono::steady_clock::now() - lockSince_ > kLongestHold) draining_ = true;
  if (draining_) {
    drained_.wait(gate, [this] { return !draining_; });
    if (holders_ == 0) std::this_thread::sleep_for(kLockGap);
  }
  if (holders_ == 0) TakeSharedLock();
  ++holders_;
}

void TMountedArchive::TakeSharedLock() {
  // No reader is inside: reloading can't pull the tree from under one.
  if (a_->HoldLock(vfs::TLockKind::Shared)) {
    ++outsideChanges_;
    TreeChanged();
  }
  lockSince_ = std::chrono::steady_clock::now();
}

void TMountedArchive::LeaveShared() {
  std::lock_guard gate(gate_);
  if (--holders_ > 0) return;
  try {
    a_->HoldLock(vfs::TLockKind::None);
  } catch (const std::exception& e) {
    LogOnce(e.what());
  }
  draining_ = false;
  drained_.notify_all();
}

TMountedArchive::TChanging::TChanging(TMountedArchive& m) : m_(m), inside_(m.inside_) {
  if (m_.a_->HoldLock(vfs::TLockKind::Exclusive)) {
    ++m_.outsideChanges_;
    m_.TreeChanged();
  }
}

TMountedArchive::TChanging::~TChanging() {
  m_.TreeChanged();
  try {
    m_.a_->HoldLock(vfs::TLockKind::None);
  } catch (const std::exception& e) {
    m_.LogOnce(e.what());
  }
}

// --- what is shown ----------------------------------------------------------------

std::string TMountedArchive::HiddenReason(uint32_t node) const {
  const vfs::TTreeFileInfo& info = a_->Tree->Node(node);
  const std::string shown = "\"" + ShownPath(info.Path) + "\"";
  if (!info.Entry) return shown + " has no entry record";
  const std::string damage = a_->NodeDamage(node);
  if (!damage.empty()) return shown + " is damaged: " + damage;
  std::string reason;
  if (!vfs::HostRelativePath(info.Path, &reason)) return shown + " can't be shown: " + reason;
  // Of entries whose names differ only in case, lookups find one.
  if (a_->Tree->FindPath(info.Path) != node)
    return shown + " is left out: an entry of the same name comes first";
  return {};
}

bool TMountedArchive::ShownWithParents(uint32_t node) {
  // Walks up to the first node already judged, then judges the way back down.
  std::vector<uint32_t> way;
  for (int32_t at = int32_t(node); at >= 0 && shown_[size_t(at)] == 0;
       at = a_->Tree->Node(uint32_t(at)).Parent)
    way.push_back(uint32_t(at));
  for (auto it = way.rbegin(); it != way.rend(); ++it) {
    const int32_t parent = a_->Tree->Node(*it).Parent;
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
  const vfs::TVFSTree& tree = *a_->Tree;
  shown_.assign(tree.Count(), 0);
  children_.clear();
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive() && ShownWithParents(i))
      children_[tree.Node(i).IsRootLevel() ? MountRoot : uint32_t(tree.Node(i).Parent)].push_back(i);
}

uint32_t TMountedArchive::Resolve(const std::string& mountPath) const {
  if (mountPath == "/" || mountPath.empty()) return MountRoot;
  if (mountPath.find('\\') != std::string::npos) return vfs::NotFound;
  std::string reason;
  auto archivePath = vfs::ArchivePathFromUser(mountPath.substr(1), &reason);
  if (!archivePath) return vfs::NotFound;
  const uint32_t node = a_->Tree->FindPath(*archivePath);
  if (node == vfs::NotFound || node >= shown_.size() || shown_[node] != 1) return vfs::NotFound;
  return node;
}

const std::vector<uint32_t>& TMountedArchive::ShownChildren(uint32_t folder) const {
  auto it = children_.find(folder);
  return it == children_.end() ? kNoChildren : it->second;
}

bool TMountedArchive::IsFolder(uint32_t node) const {
  return node == MountRoot || vfs::HasAttr(a_->Tree->Node(node).Entry->Attribs, vfs::vfaDirectory);
}

vfs::TStoredFileRange& TMountedArchive::RangeOf(uint32_t node) {
  std::lock_guard lock(rangesMutex_);
  auto& range = ranges_[node];
  if (!range) range = std::make_unique<vfs::TStoredFileRange>(*a_, node, cache_, node);
  return *range;
}

void TMountedArchive::LogOnce(const std::string& message) {
  std::lock_guard lock(logMutex_);
  if (logged_.insert(message).second) PrintWarning(path_, message);
}

}  // namespace cli
