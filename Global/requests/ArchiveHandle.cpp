/*
 * Puts the public archive handle on top of the engine's vfs::TVFSFile: views of tree nodes,
 * opening and creating, scoped locks, and groups of changes committed together. Between operations
 * the handle keeps no lock; a Hold takes one through Take, which also learns whether the archive
 * was reloaded. A change group defers the engine's commits, takes the exclusive lock at its first
 * change and keeps it until it commits or rolls back. Holds and groups share holds_, group_ and
 * the engine's lock state, which together decide when the lock may go.
 */
#include <algorithm>

#include "Codepage1252.h"
#include "CreateArchive.h"
#include "SafePath.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"
#include "corvanta/Archive.h"

namespace corvanta {

namespace {

vfs::TAccess EngineAccess(Access access) {
  // Read leaves the switch, so a value outside the enum also opens read-only.
  switch (access) {
    case Access::Change: return vfs::TAccess::ReadWrite;
    case Access::Repair: return vfs::TAccess::Repair;
    case Access::Read: break;
  }
  return vfs::TAccess::ReadOnly;
}

}  // namespace

// --- entries -------------------------------------------------------------------

uint32_t Entry::Index() const { return n_->Index; }
bool Entry::IsLive() const { return n_->IsLive(); }
const std::string& Entry::Name() const { return n_->Entry->Name; }
const std::string& Entry::Path() const { return n_->Path; }
std::string Entry::ShownPath() const { return vfs::ShownArchivePath(n_->Path); }
uint32_t Entry::Attribs() const { return n_->Entry->Attribs; }
bool Entry::IsDirectory() const { return vfs::HasAttr(n_->Entry->Attribs, vfs::vfaDirectory); }
bool Entry::IsFile() const { return vfs::HasAttr(n_->Entry->Attribs, vfs::vfaFile); }
bool Entry::IsCompressed() const { return vfs::HasAttr(n_->Entry->Attribs, vfs::vfaCompressed); }
uint32_t Entry::StoredSize() const { return n_->Entry->Size; }
uint32_t Entry::UncompressedSize() const { return n_->Entry->UnCompSize; }
// The content's size: a compressed entry storing 300 bytes for 1000 gives 1000, a raw entry
// storing 300 gives 300.
uint64_t Entry::Size() const { return IsCompressed() ? n_->Entry->UnCompSize : n_->Entry->Size; }
int32_t Entry::DosDate() const { return n_->Entry->Date; }
uint32_t Entry::FirstCluster() const { return n_->Entry->FirstCluster; }
int32_t Entry::Parent() const { return n_->Parent; }
const std::vector<uint32_t>& Entry::Children() const { return n_->Children; }

// --- the handle ------------------------------------------------------------------

Archive::Archive() : file_(std::make_unique<vfs::TVFSFile>()) {}

// Changes of a group still open are discarded, not committed. Once RollBack has closed the group,
// a ChangeGroup destroyed after the archive returns at its open_ check without touching it.
Archive::~Archive() {
  try {
    if (group_) group_->RollBack();
  } catch (const Error&) {
    // The journal stays; the next open rolls the group back.
  }
  file_->Close();
}

std::unique_ptr<Archive> Archive::Open(const std::string& path, Access access, const OpenOptions& options) {
  std::unique_ptr<Archive> a(new Archive());
  a->file_->Open(path, options.BuildTree, options.Progress, EngineAccess(access), options.FileSystem);
  a->NoteRecovery();
  a->file_->HoldLock(vfs::TLockKind::None);
  return a;
}

std::unique_ptr<Archive> Archive::Create(const std::string& path, const NewArchive& wanted,
                                         vfs::TFileSystem* fileSystem) {
  // Creating and reopening must use the same file system, so the default is settled once here.
  vfs::TFileSystem& fs = fileSystem ? *fileSystem : vfs::TFileSystem::Current();
  vfs::CreateArchive(path, wanted, fs);
  OpenOptions options;
  options.FileSystem = &fs;
  return Open(path, Access::Change, options);
}

std::string NewArchiveRefusal(const std::string& path, const NewArchive& wanted) {
  return vfs::NewArchiveRefusal(path, wanted, vfs::TFileSystem::Current());
}

const std::string& Archive::Path() const { return file_->FileName; }
bool Archive::IsReadOnly() const { return file_->IsReadOnly(); }
const std::string& Archive::ReadOnlyReason() const { return file_->ReadOnlyReason(); }

std::vector<DamageNote> Archive::Damage() const {
  std::vector<DamageNote> notes;
  for (const vfs::TDamage& d : file_->Damage())
    notes.push_back({d.Node, d.Path.empty() ? std::string() : vfs::ShownArchivePath(d.Path), d.Reason});
  return notes;
}

// Emptying the list as it is handed over gives a waiting notice to one caller only.
std::vector<std::string> Archive::TakeNotices() { return std::exchange(notices_, {}); }

// Runs after opening and after Take has locked, as recovery may be reported at either; a notice
// still waiting isn't added twice.
void Archive::NoteRecovery() {
  const std::string& notice = file_->RecoveryNotice();
  if (!notice.empty() && std::find(notices_.begin(), notices_.end(), notice) == notices_.end())
    notices_.push_back(notice);
}

uint32_t Archive::NodeCount() const { return file_->Tree->Count(); }
Entry Archive::Node(uint32_t index) const { return Entry(file_->Tree->Node(index)); }

std::vector<uint32_t> Archive::TopLevel() const {
  std::vector<uint32_t> top;
  const vfs::TVFSTree& t = *file_->Tree;
  for (uint32_t i = 0; i < t.Count(); ++i)
    if (t.Node(i).IsLive() && t.Node(i).IsRootLevel()) top.push_back(i);
  return top;
}

uint32_t Archive::FileCount() const { return file_->Tree->FileCount(); }
uint32_t Archive::Find(const std::string& storedPath) const { return file_->Tree->FindPath(storedPath); }

// A path that can't be converted to stored form throws with the reason, so callers can tell it
// from one that merely isn't found.
uint32_t Archive::FindTyped(const std::string& typedPath) const {
  std::string reason;
  auto path = vfs::ArchivePathFromUser(typedPath, &reason);
  if (!path) throw Error(reason, ErrorKind::NameNotAllowed);
  return Find(*path);
}

uint32_t Archive::FindChild(const std::string& storedName, int32_t parent) const {
  return file_->Tree->FindChild(storedName, parent);
}

// --- locks ------------------------------------------------------------------------

void Archive::Take(LockFor kind, bool& reloaded) {
  // A read-only archive gets a shared lock even for Changing; refusing the change is
  // RequireWritable's part.
  const vfs::TLockKind want = kind == LockFor::Changing && !file_->IsReadOnly() ? vfs::TLockKind::Exclusive
                                                                                 : vfs::TLockKind::Shared;
  reloaded = file_->HoldLock(want);
  held_ = kind;
  NoteRecovery();
  if (reloaded) {
    // Counted before the callback, so OnReload already sees the new generation.
    ++generation_;
    if (OnReload) OnReload();
  }
}

void Archive::Let() {
  // A group that has begun needs the lock until its commit, whatever Holds end before then.
  if (!group_ || !group_->Locked()) file_->HoldLock(vfs::TLockKind::None);
}

Archive::Hold::Hold(Archive& archive, LockFor kind) : a_(archive) {
  const vfs::TLockKind held = a_.file_->LockHeld();
  // Shared also suffices for Changing on a read-only archive, since Take would ask for no more.
  const bool enough = held == vfs::TLockKind::Exclusive ||
                      (held == vfs::TLockKind::Shared && (kind == LockFor::Reading || a_.file_->IsReadOnly()));
  if (enough) {
    ++a_.holds_;
    return;
  }
  // The group owns this lock, so taken_ stays false and the Hold's end doesn't release it.
  if (a_.group_ && kind == LockFor::Changing) {
    a_.group_->Begin();
    ++a_.holds_;
    return;
  }
  // A shared lock is dropped before the exclusive one is taken; another program may commit in
  // between, which Take then reports as a reload.
  if (held != vfs::TLockKind::None && !enough) a_.file_->HoldLock(vfs::TLockKind::None);
  a_.Take(kind, reloaded_);
  taken_ = true;
  ++a_.holds_;
}

Archive::Hold::~Hold() {
  // With an outer reading Hold and an inner changing one that took its own lock, the inner end
  // leaves holds_ at 1 and keeps the lock; the outer end reaches 0 and lets it go.
  if (--a_.holds_ == 0 && taken_) a_.Let();
}

// --- change groups ---------------------------------------------------------------

ChangeGroup::ChangeGroup(Archive& archive) : a_(archive) {
  // Both checks precede any change of state, so a refused group leaves the archive as it was.
  if (a_.group_) throw Error(a_.Path() + ": a change group is open already");
  a_.file_->RequireWritable();
  a_.group_ = this;
  a_.file_->DeferCommits(true);
}

ChangeGroup::~ChangeGroup() {
  if (!open_) return;
  try {
    RollBack();
  } catch (const Error&) {
    // The journal stays; the next open rolls the change back.
  }
}

// Safe to repeat: only the first call after a commit locks, and an exclusive lock already held is
// taken over.
void ChangeGroup::Begin() {
  if (locked_) return;
  if (a_.file_->LockHeld() != vfs::TLockKind::Exclusive) {
    if (a_.file_->LockHeld() != vfs::TLockKind::None) a_.file_->HoldLock(vfs::TLockKind::None);
    bool reloaded = false;
    a_.Take(LockFor::Changing, reloaded);
  }
  locked_ = true;
}

void ChangeGroup::Touch(const std::string& shownPath) { pending_.push_back(shownPath); }

// After a failed commit the touched paths move to lost_ for TakeLost; a deliberate RollBack just
// forgets them.
void ChangeGroup::RolledBack() {
  lost_.insert(lost_.end(), pending_.begin(), pending_.end());
  pending_.clear();
}

std::vector<std::string> ChangeGroup::TakeLost() { return std::exchange(lost_, {}); }

uint64_t ChangeGroup::PendingBytes() const { return a_.file_->PendingChangeBytes(); }

void ChangeGroup::Commit(bool withDigest) {
  if (!open_) return;
  // After Commit(false) the lock is free but the digest is owed, so a later Commit(true) must lock
  // again even with nothing pending.
  if (withDigest && digestOwed_ && !locked_) TakeForDigest();
  if (locked_ && a_.file_->PendingChangeBytes() == 0 && !(withDigest && digestOwed_)) LetGoUnchanged();
  if (locked_) {
    try {
      a_.file_->CommitNow(!withDigest);
    } catch (const vfs::EVFSError& e) {
      // A failure here is swallowed so that the commit's own error is the one rethrown below.
      try {
        a_.file_->RollBack();
      } catch (const vfs::EVFSError&) {
        // The journal stays for the next open.
      }
      RolledBack();
      locked_ = false;
      a_.file_->HoldLock(vfs::TLockKind::None);
      throw;
    }
    locked_ = false;
    digestOwed_ = !withDigest;
    // The group stays open for further changes; only the lock goes, and not while a Hold is alive.
    if (a_.holds_ == 0) a_.file_->HoldLock(vfs::TLockKind::None);
  }
  pending_.clear();
}

void ChangeGroup::End() {
  // If this throws, the group stays open and its destructor rolls back.
  Commit(true);
  Close();
}

void ChangeGroup::RollBack() {
  if (!open_) return;
  if (locked_) {
    // Cleared first, and the group is closed even on failure, so the destructor doesn't try a
    // second rollback.
    locked_ = false;
    try {
      a_.file_->RollBack();
    } catch (...) {
      Close();
      a_.file_->HoldLock(vfs::TLockKind::None);
      throw;
    }
    if (a_.holds_ == 0) a_.file_->HoldLock(vfs::TLockKind::None);
  }
  pending_.clear();
  Close();
}

void ChangeGroup::Close() {
  open_ = false;
  a_.file_->DeferCommits(false);
  a_.group_ = nullptr;
}

// --- opening for changing --------------------------------------------------------

void RequireChangeable(const Archive& archive) { archive.Engine().RequireWritable(); }

// The wait is static, so it applies to every archive of the process.
void SetLockWait(int milliseconds) { vfs::TVFSFile::LockWaitMs = milliseconds; }

// --- commits with nothing written ---------------------------------------------

void ChangeGroup::TakeForDigest() {
  // Begin may reload the archive, which raises generation_; comparing the two values shows it.
  const uint64_t before = a_.generation_;
  Begin();
  // Another program committed meanwhile, with a digest of its own.
  if (a_.generation_ != before) digestOwed_ = false;
}

void ChangeGroup::LetGoUnchanged() {
  locked_ = false;
  if (a_.holds_ == 0) a_.file_->HoldLock(vfs::TLockKind::None);
}

}  // namespace corvanta
