// The archive handle every front end uses: it opens or creates an archive,
// lists its entries, and runs requests under the archive's lock, which it
// holds only while a request runs (or a change group is open). Taking the
// lock plays back a dead writer's journal and reloads the listing when
// another program changed the archive since; the handle says so once.
//
// One thread at a time uses a handle. Entry views and node indices stay
// valid until the next request, reload or close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvanta/Error.h"

namespace vfs {
class TVFSFile;
class TFileSystem;
struct TTreeFileInfo;
}  // namespace vfs

namespace corvanta {

// Answers of the lookups when nothing is stored there.
constexpr uint32_t NoEntry = 0xFFFFFFFFu;
// Entry name field width, in Windows-1252 characters.
constexpr uint32_t MaxNameLength = 65;
// An entry's attribute bits.
constexpr uint32_t AttrFile = 1;
constexpr uint32_t AttrDirectory = 2;
constexpr uint32_t AttrCompressed = 8;
inline bool HasAttr(uint32_t value, uint32_t mask) { return (value & mask) == mask; }

enum class Access {
  Read,    // shared lock while reading; refuses every change
  Change,  // exclusive lock while a change runs
  Repair,  // a damaged archive opened for mending
};

// What kind of lock a request takes.
enum class LockFor { Reading, Changing };

struct OpenOptions {
  bool BuildTree = true;  // read the directory tree (every request needs it)
  // Position and maximum while the tables are read.
  std::function<void(int32_t position, int32_t maximum)> Progress;
  vfs::TFileSystem* FileSystem = nullptr;  // the host's own when null
};

// A new, empty archive. Id is UTF-8 as typed and must have a Windows-1252
// form; Force replaces an existing file (crash-safe: the old archive or the
// new one, never neither).
struct NewArchive {
  uint64_t ClusterSize = 4096;
  uint64_t Clusters = 12800;
  uint64_t RootEntries = 64;
  std::string Id;
  bool Force = false;
};

// Why Archive::Create would refuse the archive wanted at path, or empty: asked before a
// front end lets go of what it has open, writing nothing.
std::string NewArchiveRefusal(const std::string& path, const NewArchive& wanted);

// A read-only view of one stored entry, by node index.
class Entry {
 public:
  uint32_t Index() const;
  bool IsLive() const;  // false for a node slot freed by a delete
  // Windows-1252 as stored; Path joins names with "\".
  const std::string& Name() const;
  const std::string& Path() const;
  // UTF-8 with "/" between names, as shown to the user.
  std::string ShownPath() const;
  uint32_t Attribs() const;
  bool IsDirectory() const;
  bool IsFile() const;
  bool IsCompressed() const;
  uint32_t StoredSize() const;        // bytes its chain holds
  uint32_t UncompressedSize() const;  // the recorded size before compression
  uint64_t Size() const;              // what it reads as
  int32_t DosDate() const;
  uint32_t FirstCluster() const;
  int32_t Parent() const;  // -1 at the top level
  // Child node indices in stored order; NoEntry marks a removed child's place.
  const std::vector<uint32_t>& Children() const;

 private:
  friend class Archive;
  explicit Entry(const vfs::TTreeFileInfo& node) : n_(&node) {}
  const vfs::TTreeFileInfo* n_;
};

struct DamageNote {
  uint32_t Node = NoEntry;  // NoEntry for damage of the tables
  std::string Path;         // shown path (UTF-8, "/"), empty for the tables
  std::string Reason;
};

class ChangeGroup;

class Archive {
 public:
  // Throws Error (Locked, Damaged, Io, ...) writing nothing when the file
  // isn't a usable archive or stays locked.
  static std::unique_ptr<Archive> Open(const std::string& path, Access access = Access::Read,
                                       const OpenOptions& options = {});
  // Makes a new archive at path and opens it for changing. Throws Error for
  // a geometry the format can't hold, an id with no Windows-1252 form, an
  // existing file without Force, or a locked archive.
  static std::unique_ptr<Archive> Create(const std::string& path, const NewArchive& wanted,
                                         vfs::TFileSystem* fileSystem = nullptr);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const std::string& Path() const;
  bool IsReadOnly() const;
  const std::string& ReadOnlyReason() const;
  std::vector<DamageNote> Damage() const;
  // What opening or the last lock found and did (an interrupted change
  // rolled back), each told once; empty when there is nothing new.
  std::vector<std::string> TakeNotices();

  // --- the listing ------------------------------------------------------------
  uint32_t NodeCount() const;
  Entry Node(uint32_t index) const;
  // Top-level entries in stored order.
  std::vector<uint32_t> TopLevel() const;
  uint32_t FileCount() const;
  // By stored path (Windows-1252, "\" between names), A to Z without case.
  uint32_t Find(const std::string& storedPath) const;
  // By a path the user typed (UTF-8, "/" or "\" between names); throws
  // Error (NameNotAllowed) for a name with no Windows-1252 form.
  uint32_t FindTyped(const std::string& typedPath) const;
  uint32_t FindChild(const std::string& storedName, int32_t parent) const;
  // Counts reloads: it moves whenever node indices held from before are stale.
  uint64_t Generation() const { return generation_; }

  // --- locks --------------------------------------------------------------------
  // Holds the lock a request needs for its length. Requests take one
  // themselves; a front end takes one around a run of reads it makes
  // through Node(). Nested holds, and holds inside a change group, share
  // the lock already held.
  class Hold {
   public:
    Hold(Archive& archive, LockFor kind);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // The listing was read again as the lock was taken.
    bool Reloaded() const { return reloaded_; }

   private:
    Archive& a_;
    bool taken_ = false;
    bool reloaded_ = false;
  };
  // Called on the requesting thread when taking the lock reloaded the listing.
  std::function<void()> OnReload;

  // --- change groups -----------------------------------------------------------
  // True while a ChangeGroup of this handle is open.
  bool InGroup() const { return group_ != nullptr; }
  ChangeGroup* Group() const { return group_; }

  // The engine's own view, for engine code and its tests.
  vfs::TVFSFile& Engine() { return *file_; }
  const vfs::TVFSFile& Engine() const { return *file_; }

 private:
  friend class ChangeGroup;
  Archive();
  void Take(LockFor kind, bool& reloaded);
  void Let();
  void NoteRecovery();

  std::unique_ptr<vfs::TVFSFile> file_;
  ChangeGroup* group_ = nullptr;
  int holds_ = 0;
  LockFor held_ = LockFor::Reading;
  uint64_t generation_ = 0;
  std::vector<std::string> notices_;
};

// Requests run inside a group are one transaction: one journal, and one
// commit when the group ends. The group holds the exclusive lock from its
// first change to its commit, so no other program changes the archive or
// plays back its journal meanwhile. A failed write inside it rolls back to
// the group's last commit; the outcome of that request says so, and Lost()
// names what the rollback took.
class ChangeGroup {
 public:
  explicit ChangeGroup(Archive& archive);
  // An open group that was neither committed nor ended rolls back.
  ~ChangeGroup();
  ChangeGroup(const ChangeGroup&) = delete;
  ChangeGroup& operator=(const ChangeGroup&) = delete;

  // Commits what the group has done so far and keeps it open. An
  // intermediate commit clears the digest and writes a fresh hash list;
  // withDigest computes the digest, as a last commit does. Lets go of the
  // lock until the next change. Throws Error (Io) when the commit fails:
  // the archive is then as at the last commit.
  void Commit(bool withDigest = false);
  // The last commit, with the digest; the group is closed afterwards.
  void End();
  // Drops everything since the last commit and closes the group.
  void RollBack();

  bool Open() const { return open_; }
  // The group holds the exclusive lock (it has changes since its last commit).
  bool Locked() const { return locked_; }
  // Bytes written since the last commit.
  uint64_t PendingBytes() const;
  // Stored paths (shown form) the group changed since its last commit.
  const std::vector<std::string>& Pending() const { return pending_; }
  // After a failed write rolled the group back: what was lost.
  std::vector<std::string> TakeLost();

  // Requests tell the group what they change, for Pending() and Lost().
  void Touch(const std::string& shownPath);
  // A request's write failed and rolled the group back.
  void RolledBack();
  // Takes the exclusive lock for the group's first change.
  void Begin();

 private:
  void Close();
  void TakeForDigest();
  void LetGoUnchanged();
  Archive& a_;
  bool open_ = true;
  bool locked_ = false;
  std::vector<std::string> pending_;
  std::vector<std::string> lost_;
  // An intermediate commit left the digest cleared: the next commit with
  // the digest writes it even when nothing else changed.
  bool digestOwed_ = false;
};

// --- opening for changing --------------------------------------------------------
// Throws Error (ReadOnly) naming the reason when the archive can't be changed.
void RequireChangeable(const Archive& archive);
// How long taking an archive's lock waits for another program, for every
// handle of this process: a shell prompt asking on each key waits little.
void SetLockWait(int milliseconds);

}  // namespace corvanta
