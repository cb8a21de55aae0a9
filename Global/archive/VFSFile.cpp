/*
 * Opens, creates, reads and commits an archive laid out as header, cluster table, root table and
 * data area. Opening takes a lock, deals with a leftover journal, then loads both tables into
 * memory and hands the named root entries to the tree. Field reads and writes go through Handle at
 * the shared Position; on a writable open Handle is a transaction file, and txn_ points at the
 * same object. Table changes are made in memory first and written out row by row, and WriteHeader
 * commits them with a new digest. A lock that was let go can be taken again through HoldLock,
 * which reloads everything if the disk has changed meanwhile.
 */
#include "VFSFile.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ChainRuns.h"
#include "Geometry.h"
#include "HashFile.h"
#include "Journal.h"
#include "TransactionFile.h"
#include "Md5Digest.h"
#include "RandomBits.h"
#include "PrefixDigest.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

// ---------------------------------------------------------------------------
// TVFSFileBuffer

TVFSFileBuffer::TVFSFileBuffer(const uint8_t* bytes, uint32_t count) : Data(bytes, bytes + count) {}
TVFSFileBuffer::TVFSFileBuffer(std::vector<uint8_t>&& bytes) : Data(std::move(bytes)) {}

// A read at the end gives fewer bytes, or 0, and no error: with 10 bytes held and Position 8,
// asking for 4 copies 2. The test against size() comes first because size() - Position is unsigned
// and would wrap for a Position beyond the end.
uint32_t TVFSFileBuffer::Read(void* destination, uint32_t count) {
  if (Position >= size()) return 0;
  uint32_t n = std::min(count, size() - Position);
  std::memcpy(destination, Data.data() + Position, n);
  Position += n;
  return n;
}

// The bytes start as zeros, so a value cut off by the end of the buffer is decoded with zeros for
// the missing bytes.
uint32_t TVFSFileBuffer::ReadCardinal() {
  uint8_t b[4] = {};
  Read(b, 4);
  return LoadU32(b);
}

int32_t TVFSFileBuffer::ReadInteger() { return int32_t(ReadCardinal()); }

// The result has count characters whatever was read; those beyond the end of the buffer stay NUL,
// and embedded NULs are kept.
std::string TVFSFileBuffer::ReadFixedString(uint32_t count) {
  std::string s(count, '\0');
  for (uint32_t i = 0; i < count; ++i) Read(&s[i], 1);
  return s;
}

// ---------------------------------------------------------------------------
// Lifetime

TVFSFile::TVFSFile()
    : Tree(std::make_unique<TVFSTree>(this)), HashFile(std::make_unique<TVFSHashFile>(this)) {}

TVFSFile::~TVFSFile() = default;

// Must pass before LoadTables, which sizes its vectors from these header fields. The sum is done
// in 64 bits, so large counts can't wrap it. With 256 bytes of additional info, 10 clusters and 4
// root rows, the tables end at 52 + 256 + 80 + 352 = 740; a file of exactly 740 bytes passes.
void TVFSFile::CheckGeometry(uint64_t fileLength) const {
  const TVFSHeader& h = Header;
  auto refuse = [&](const std::string& why) {
    throw EVFSError(FileName + " is not a usable archive: " + why, ErrorKind::Damaged);
  };
  if (h.AditionalInfoLength < MinAditionalInfoLength)
    refuse("AditionalInfoLength is " + std::to_string(h.AditionalInfoLength) + ", below 256");
  if (h.Cluster_Size == 0) refuse("Cluster_Size is 0");
  if (h.Num_Clusters == 0) refuse("Num_Clusters is 0");
  if (h.Max_Num_Root_Files <= 0)
    refuse("Max_Num_Root_Files is " + std::to_string(h.Max_Num_Root_Files));
  uint64_t tablesEnd = 52ull + h.AditionalInfoLength + 8ull * h.Num_Clusters +
                       88ull * uint64_t(h.Max_Num_Root_Files);
  if (tablesEnd > fileLength)
    refuse("its header and tables need " + std::to_string(tablesEnd) + " bytes but the file has " +
           std::to_string(fileLength));
}

namespace {

// Text that isn't a number counts as 0 through atoi, and negative values are raised to 0; both
// mean a single try without waiting. The value goes into a static member at start-up, so changing
// the variable later in the run has no effect.
int LockWaitFromEnvironment() {
  const char* v = std::getenv("CORVANTA_LOCK_WAIT_MS");
  return v ? std::max(0, std::atoi(v)) : 5000;
}

// Tries before it looks at the clock, so a wait of 0 still makes one attempt. The pauses go 5, 10,
// 20, 40, 80 and then 100 ms; the last one may run past the deadline, and one more attempt follows
// it.
bool WaitForLock(TFileHandle& file, TLockKind kind, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (int delayMs = 5;; delayMs = std::min(delayMs * 2, 100)) {
    if (file.TryLock(kind)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  }
}

// A shared lock is refused only because someone holds the exclusive one, so that message says
// "changing"; an exclusive lock can be held up by readers too.
std::string LockedMessage(const std::string& archive, TLockKind wanted) {
  return archive + " is locked: another program is " +
         (wanted == TLockKind::Exclusive ? "reading or changing" : "changing") +
         " it; try again when it has finished";
}

}  // namespace

int TVFSFile::LockWaitMs = LockWaitFromEnvironment();

// An empty result means changes are allowed. OpenBase turns any other text into read-only access
// with that reason, while CreateNew throws it.
std::string TVFSFile::ChangeRefusal() const {
  const std::string hashList = HashFileNameOf(FileName);
  if (hashList == FileName)
    return "its hash list would have the archive's own name (a name ending in \".ht\")";
  if (fs_->Kind(hashList) == TDiskKind::Directory) return "its hash list " + hashList + " is a folder";
  return "";
}

void TVFSFile::Open(const std::string& fileName, bool buildTree, const TProgressProc& progress,
                    TAccess access, TFileSystem* fs) {
  // The members set here are used by every later step, so they come before OpenBase. If attaching
  // or loading fails, Close empties the object again and releases the lock before the error goes
  // on to the caller.
  fs_ = fs ? fs : &TFileSystem::Current();
  BuildTree = buildTree;
  FileName = fileName;
  access_ = access;
  recoveryNotice_.clear();
  pendingHashList_.reset();
  if (progress) progress(0, 100);
  switch (fs_->Kind(fileName)) {
    case TDiskKind::Directory: throw EVFSError(fileName + " is a folder, not an archive");
    case TDiskKind::Other:
      throw EVFSError(fileName + " is not a regular file (a FIFO, a device or a socket), so it can't be an archive");
    default: break;
  }
  std::unique_ptr<TFileHandle> base = OpenBase(access);
  try {
    AttachHandle(std::move(base));
    LoadAll(progress);
    // Tests readOnly_ rather than the access asked for, because LoadAll also sets it for a damaged
    // archive, whose empty-looking root table is no proof that the hash list is a leftover.
    if (!readOnly_) DropLeftoverHashList();
  } catch (...) {
    Close();
    throw;
  }
}

// Opens the file, takes its lock and deals with an interrupted change.
std::unique_ptr<TFileHandle> TVFSFile::OpenBase(TAccess access) {
  std::unique_ptr<TFileHandle> base;
  accessReadOnly_ = access == TAccess::ReadOnly;
  accessReason_ = accessReadOnly_ ? "opened read-only" : "";
  if (!accessReadOnly_) {
    try {
      base = fs_->Open(FileName, TOpenMode::ReadWrite);
    } catch (const EVFSIoError&) {
      base = fs_->Open(FileName, TOpenMode::ReadOnly);  // throws with the cause
      accessReadOnly_ = true;
      accessReason_ = "the file can't be written";
    }
  } else {
    base = fs_->Open(FileName, TOpenMode::ReadOnly);
  }
  if (!accessReadOnly_) {
    std::string refusal = ChangeRefusal();
    if (!refusal.empty()) {
      accessReadOnly_ = true;
      accessReason_ = refusal;
    }
  }
  // The kind of access has to be settled first, since it decides the lock: shared for reading,
  // exclusive for anything that may write.
  const TLockKind want = accessReadOnly_ ? TLockKind::Shared : TLockKind::Exclusive;
  if (!WaitForLock(*base, want, LockWaitMs)) throw EVFSLocked(LockedMessage(FileName, want));
  lock_ = want;

  // Looked for only once the lock is held. Before that, a journal could belong to a program that
  // is still in the middle of its change, and playing it back would undo live work.
  const std::string journal = JournalPathOf(FileName);
  if (fs_->Kind(journal) == TDiskKind::Missing) return base;
  if (!accessReadOnly_) {
    if (PlayBackJournal(*fs_, *base, FileName))
      recoveryNotice_ = "an interrupted change was rolled back (" + journal + " was played back)";
  } else if (auto contents = ReadJournal(*fs_, journal)) {
    // Nothing may be written here, so the rollback is only simulated: the view lays the journal's
    // contents over the file, and the hash list state from the same journal is kept so that
    // HashListOnDisk answers for the same moment.
    pendingHashList_ = std::make_unique<THashListState>(contents->OldHashList);
    base = MakeJournalView(std::move(base), *fs_, journal, std::move(*contents));
    recoveryNotice_ =
        "an interrupted change is waiting to be rolled back (" + journal +
        "); this shows the archive as it was before it, and the next change rolls it back";
  }
  return base;
}

// An archive that holds nothing keeps no hash list: one beside it was left by
// a new archive's creation that ended before removing the old file's list.
void TVFSFile::DropLeftoverHashList() {
  for (const TVFSEntry& e : Entries)
    if (!e.Name.empty()) return;
  const std::string hashList = HashFileNameOf(FileName);
  if (fs_->Kind(hashList) != TDiskKind::File) return;
  if (!fs_->Remove(hashList)) throw EVFSIoError("Can't remove " + hashList);
  fs_->SyncFolder(FolderOf(hashList));
  // The copy in memory still describes the list just removed, so it is cleared and loaded again.
  if (HashFile->Loaded) {
    HashFile->Clear();
    HashFile->Load();
  }
}

// Handle owns the file; txn_ is a plain pointer to the same object, kept for the calls that only a
// transaction file has. The two must change together, and a null txn_ means that writes have no
// transaction around them.
void TVFSFile::AttachHandle(std::unique_ptr<TFileHandle> base) {
  readOnly_ = accessReadOnly_;
  readOnlyReason_ = accessReason_;
  if (readOnly_) {
    txn_ = nullptr;
    Handle = std::move(base);
    return;
  }
  auto file = std::make_unique<TTransactionFile>(*fs_, std::move(base), HashFileNameOf(FileName));
  txn_ = file.get();
  Handle = std::move(file);
}

// Starts again from the access given at opening, so a read-only state that came from damage is
// dropped on a reload unless the damage is found again. The order is fixed: header, geometry
// check, offsets, tables, then the tree.
void TVFSFile::LoadAll(const TProgressProc& progress) {
  ReadError = false;
  damage_.clear();
  nodeDamage_.clear();
  readOnly_ = accessReadOnly_;
  readOnlyReason_ = accessReason_;
  uint64_t length = Handle->Size();
  // 308 is the smallest header: 44 fixed bytes, a 4-byte length, 256 bytes of additional info and
  // the 4-byte Act_Num_Clusters.
  if (length < 308) throw EVFSError(FileName + " is not a usable archive: it has " +
                                    std::to_string(length) + " bytes, less than a header", ErrorKind::Damaged);
  Position = 0;
  ReadHeader();
  CheckGeometry(length);
  // With 256 bytes of additional info, 10 clusters and 4 root rows, the cluster table starts at
  // 308, the root table at 388 and the data area at 740.
  ClusterTableOffset = 52ull + Header.AditionalInfoLength;
  EntryTableOffset = ClusterTableOffset + 8ull * Header.Num_Clusters;
  DataOffset = EntryTableOffset + 88ull * uint64_t(Header.Max_Num_Root_Files);
  if (txn_) txn_->SetGatherBelow(DataOffset);
  LoadTables(progress);
  if (BuildTree) {
    Tree->ExpandTree(0);
  } else {
    Tree->ValidateFrom(0, /*expand=*/false);
    HashFile->Load();
  }
  // Damage found while loading blocks changes, except for an open made to repair the archive.
  if (!damage_.empty() && access_ != TAccess::Repair) {
    readOnly_ = true;
    readOnlyReason_ = "the archive is damaged";
  }
  // A damaged archive is only read: others may read it alongside.
  if (readOnly_ && lock_ == TLockKind::Exclusive && Handle->TryLock(TLockKind::Shared))
    lock_ = TLockKind::Shared;
  // Taken last, so that ChangedOnDisk later compares the disk with the state these tables were
  // read from.
  TakeStamp();
}

// The tree goes first because its root nodes were added with the addresses of elements in Entries,
// which LoadTables fills anew.
void TVFSFile::Reload() {
  Tree->Clear();
  HashFile->Clear();
  LoadAll({});
}

// Reaches past the transaction to the file itself, so stamps and header comparisons see what other
// programs see and not this object's uncommitted writes.
TFileHandle& TVFSFile::BaseFile() { return txn_ ? txn_->Base() : *Handle; }

// Cut to the bytes really read, so a file that has become shorter than its header compares as
// different instead of failing.
std::vector<uint8_t> TVFSFile::HeaderBytesOnDisk() {
  std::vector<uint8_t> bytes(size_t(52 + Header.AditionalInfoLength));
  bytes.resize(BaseFile().ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

void TVFSFile::TakeStamp() {
  stamp_ = BaseFile().Stamp();
  stampHeader_ = HeaderBytesOnDisk();
}

// Answers true only on proof: without a file id, or when nothing can be found at the path, the
// open file is taken to be the current one.
bool TVFSFile::PathReplaced() {
  if (stamp_.FileId == 0) return false;  // the file system can't tell files apart
  std::optional<TFileStamp> now = fs_->StampOf(FileName);
  return now && now->FileId != 0 && !now->SameFileAs(stamp_);
}

// Three tests, any of which is enough: another file at the path, a different stamp, or different
// header bytes. The last can still notice a commit that left the stamp looking the same.
bool TVFSFile::ChangedOnDisk() {
  if (!Handle) return false;
  return PathReplaced() || !(BaseFile().Stamp() == stamp_) || HeaderBytesOnDisk() != stampHeader_;
}

// Another program renamed a new archive over the path: this open follows the
// name, as a fresh open would, and the old file is let go.
void TVFSFile::ReopenBase() {
  std::unique_ptr<TFileHandle> base =
      fs_->Open(FileName, accessReadOnly_ ? TOpenMode::ReadOnly : TOpenMode::ReadWrite);
  pendingHashList_.reset();
  AttachHandle(std::move(base));
}

// Returns true when the archive was reloaded, which tells the caller that nodes and entries it
// remembered may no longer hold. Asking for the lock already held does nothing.
bool TVFSFile::HoldLock(TLockKind kind) {
  if (!Handle || kind == lock_) return false;
  if (kind == TLockKind::None) {
    // An uncommitted change can't outlive the lock that protects it, so it is rolled back while
    // the lock is still held.
    if (txn_ && txn_->Active()) RollBack();
    Handle->TryLock(TLockKind::None);
    lock_ = TLockKind::None;
    return false;
  }
  if (kind == TLockKind::Exclusive && accessReadOnly_) kind = TLockKind::Shared;
  if (lock_ == TLockKind::None && PathReplaced()) ReopenBase();
  // Under the shared lock alone the tables of another program's interrupted
  // change would be read half made: an open that may change the archive
  // rolls the change back first, under the exclusive lock, then shares it.
  const bool rollBackFirst = kind == TLockKind::Shared && txn_ && lock_ == TLockKind::None &&
                             fs_->Kind(JournalPathOf(FileName)) != TDiskKind::Missing;
  const TLockKind take = rollBackFirst ? TLockKind::Exclusive : kind;
  if (!WaitForLock(*Handle, take, LockWaitMs)) throw EVFSLocked(LockedMessage(FileName, take));
  const bool wasFree = lock_ == TLockKind::None;
  lock_ = take;
  recoveryNotice_.clear();
  bool reload = wasFree && ChangedOnDisk();
  // Another program died in the middle of a change: put it right first.
  if (take == TLockKind::Exclusive && txn_ && PlayBackJournal(*fs_, txn_->Base(), FileName)) {
    recoveryNotice_ = "an interrupted change was rolled back (" + JournalPathOf(FileName) + " was played back)";
    reload = true;
  }
  // If the step down to shared fails, lock_ goes on saying Exclusive, which is what is still held.
  if (rollBackFirst && Handle->TryLock(TLockKind::Shared)) lock_ = TLockKind::Shared;
  if (reload) {
    Reload();
    if (take == TLockKind::Exclusive && !readOnly_) DropLeftoverHashList();
  }
  return reload;
}

THashListState TVFSFile::HashListOnDisk() const {
  if (pendingHashList_) return *pendingHashList_;
  return ReadHashListState(*fs_, HashFileNameOf(FileName));
}

uint64_t TVFSFile::PendingChangeBytes() const { return txn_ ? txn_->PendingBytes() : 0; }

void TVFSFile::RollBack() {
  if (!txn_) return;
  try {
    txn_->Rollback();
  } catch (...) {
    // The access fields are set along with readOnly_ because LoadAll copies them back over it;
    // setting readOnly_ alone would make the archive writable again at the next reload.
    readOnly_ = accessReadOnly_ = true;
    readOnlyReason_ = accessReason_ =
        "a change could not be rolled back; open the archive again to finish rolling it back";
    throw;
  }
  // The tables and the tree in memory still show the undone change, so they are read again from
  // the file.
  Reload();
}

void TVFSFile::LoadTables(const TProgressProc& progress) {
  const uint32_t C = Header.Num_Clusters;
  const uint32_t R = uint32_t(Header.Max_Num_Root_Files);
  const int32_t total = int32_t(std::min<uint64_t>(uint64_t(C) + R, INT32_MAX));
  if (progress) progress(0, total);

  Clusters.assign(C, {});
  Entries.assign(R, {});
  // Read the tables in bulk, in bounded blocks.
  constexpr uint32_t kRowsPerBlock = 65536;
  // The blocks bound the memory used: 65536 rows take 512 KiB for clusters and 5.5 MiB for root
  // entries. A short read sets ReadError and loading goes on.
  std::vector<uint8_t> block;
  for (uint32_t first = 0; first < C; first += kRowsPerBlock) {
    uint32_t rows = std::min(kRowsPerBlock, C - first);
    block.resize(size_t(rows) * 8);
    if (ReadAtZeroFill(*Handle, ClusterTableOffset + 8ull * first, block.data(), block.size()) <
        block.size())
      ReadError = true;
    for (uint32_t i = 0; i < rows; ++i) {
      Clusters[first + i].Used = int32_t(LoadU32(&block[size_t(i) * 8]));
      Clusters[first + i].Next = LoadU32(&block[size_t(i) * 8 + 4]);
      if (progress) progress(int32_t(std::min<uint64_t>(first + i, INT32_MAX)), total);
    }
  }
  RebuildFreeIndex();

  Tree->Clear();
  for (uint32_t first = 0; first < R; first += kRowsPerBlock) {
    uint32_t rows = std::min(kRowsPerBlock, R - first);
    block.resize(size_t(rows) * 88);
    if (ReadAtZeroFill(*Handle, EntryTableOffset + 88ull * first, block.data(), block.size()) <
        block.size())
      ReadError = true;
    for (uint32_t i = 0; i < rows; ++i) {
      uint32_t slot = first + i;
      Entries[slot] = RowToEntry(&block[size_t(i) * 88]);
      // A slot without a name is free and gets no node. Entries must not be resized while the tree
      // is in use, since the node is given the element's address.
      if (!Entries[slot].Name.empty()) Tree->AddNode(&Entries[slot], -1, slot);
      if (progress) progress(int32_t(std::min<uint64_t>(uint64_t(C) + slot, INT32_MAX)), total);
    }
  }
  Position = DataOffset;
}

// Next alone decides: 0 means free, whatever Used says. SetClusterRow keeps to the same rule, so
// the index and the rows agree.
void TVFSFile::RebuildFreeIndex() {
  freeIndex_.Reset(uint32_t(Clusters.size()));
  for (uint32_t i = 0; i < Clusters.size(); ++i)
    if (Clusters[i].Next == 0) freeIndex_.MarkFree(i);
}

namespace {

// A name beside path that no other creator picks.
std::string TemporaryNameFor(const std::string& path) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.new", static_cast<unsigned long long>(RandomU64()));
  return path + suffix;
}

}  // namespace

// The new archive is made beside the old file under another name and renamed
// over it, so a crash leaves the old archive or the new one, never neither.
void TVFSFile::CreateNew(TFileSystem* fs) {
  // The caller fills in Header and FileName beforehand; the header is written out as it stands.
  // The old file's lock is held while the new one is written, and the closing Open loads the
  // result like any other archive.
  fs_ = fs ? fs : &TFileSystem::Current();
  access_ = TAccess::ReadWrite;
  accessReadOnly_ = false;
  accessReason_.clear();
  std::string refusal = ChangeRefusal();
  if (!refusal.empty()) throw EVFSError(FileName + " can't be created: " + refusal);
  std::unique_ptr<TFileHandle> old = TakeFileToReplace();
  const std::string temporary = TemporaryNameFor(FileName);
  try {
    WriteEmptyArchive(fs_->Open(temporary, TOpenMode::CreateTruncate));
    // Where an open file can't be replaced, the lock goes first; another
    // program's open then makes the rename fail, leaving the old archive.
    if (!fs_->RenamesOverOpenFiles()) old.reset();
    fs_->Rename(temporary, FileName);
  } catch (const std::exception&) {
    // WriteEmptyArchive may have thrown with the temporary file still open, so it is closed before
    // it is removed.
    Handle.reset();
    fs_->Remove(temporary);
    throw;
  }
  const std::string folder = FolderOf(FileName);
  // The rename is made durable before the hash list is touched. A crash between the two leaves a
  // stale list beside an empty archive, which DropLeftoverHashList clears at the next writable
  // open.
  fs_->SyncFolder(folder);
  // Only now: the old archive's hash list belongs with it until it is gone.
  const std::string hashList = HashFileNameOf(FileName);
  if (fs_->Kind(hashList) == TDiskKind::File) {
    if (!fs_->Remove(hashList)) throw EVFSIoError("Can't remove " + hashList);
    fs_->SyncFolder(folder);
  }
  old.reset();
  Open(FileName, BuildTree, {}, TAccess::ReadWrite, fs_);
}

// The file a new archive replaces, held under its exclusive lock, with an
// interrupted change of it rolled back: its journal must not outlive it and
// be played back into the new archive.
std::unique_ptr<TFileHandle> TVFSFile::TakeFileToReplace() {
  const std::string journal = JournalPathOf(FileName);
  switch (fs_->Kind(FileName)) {
    case TDiskKind::Directory: throw EVFSError(FileName + " is a folder, so no archive can be created there");
    case TDiskKind::Other:
      throw EVFSError(FileName + " is not a regular file (a FIFO, a device or a socket), so it can't be replaced");
    case TDiskKind::Missing:
      // A journal without its archive would otherwise be found by the Open at the end of CreateNew
      // and played back into the new file.
      if (fs_->Kind(journal) != TDiskKind::Missing) {
        if (!fs_->Remove(journal)) throw EVFSIoError("Can't remove " + journal);
        fs_->SyncFolder(FolderOf(journal));
      }
      return nullptr;
    case TDiskKind::File: break;
  }
  std::unique_ptr<TFileHandle> old = fs_->Open(FileName, TOpenMode::ReadWrite);
  if (!WaitForLock(*old, TLockKind::Exclusive, LockWaitMs))
    throw EVFSLocked(LockedMessage(FileName, TLockKind::Exclusive));
  PlayBackJournal(*fs_, *old, FileName);
  return old;
}

// Header, zeroed cluster table and zeroed root table, straight to a file no
// one else knows yet, made durable; nothing of the data area.
void TVFSFile::WriteEmptyArchive(std::unique_ptr<TFileHandle> file) {
  // With txn_ null the writes go straight to the file, and readOnly_ must be off or WriteBytes
  // would refuse them.
  readOnly_ = false;
  txn_ = nullptr;
  Handle = std::move(file);
  damage_.clear();
  nodeDamage_.clear();
  Clusters.assign(Header.Num_Clusters, {});
  Entries.assign(size_t(std::max(Header.Max_Num_Root_Files, 0)), {});
  RebuildFreeIndex();
  ClusterTableOffset = 52ull + Header.AditionalInfoLength;
  EntryTableOffset = ClusterTableOffset + 8ull * Header.Num_Clusters;
  DataOffset = EntryTableOffset + 88ull * Entries.size();
  WriteHeaderBytes(true);
  WriteHeaderBytes(false);
  // Writing the header leaves Position just after its fixed part, so the seek is needed. Zeroed
  // rows are valid as they are: Next 0 marks a cluster free, so only the sizes matter; 10 clusters
  // and 4 root rows take 80 + 352 = 432 bytes.
  Seek(ClusterTableOffset);
  WriteZeros(DataOffset - ClusterTableOffset);
  Handle->Sync();
  Handle.reset();
}

void TVFSFile::Close() {
  if (Tree) Tree->Clear();
  if (HashFile) HashFile->Clear();
  Header.AditionalInfo.clear();
  Header.IDString.clear();
  Clusters.clear();
  Entries.clear();
  freeIndex_.Reset(0);
  Handle.reset();  // an uncommitted change is rolled back; the lock goes with the file
  txn_ = nullptr;
  lock_ = TLockKind::None;
}

// ---------------------------------------------------------------------------
// Header and digest

void TVFSFile::ReadHeader() {
  // Reads the fields in file order from Position, which LoadAll has set to 0; the order must match
  // FixedHeaderBytes and HeaderAreaBytes.
  Header.Version = ReadSingle();
  Header.Cluster_Size = ReadCardinal();
  Header.Num_Clusters = ReadCardinal();
  Header.Max_Num_Root_Files = ReadInteger();
  Header.Root_Dir_Size = ReadInteger();
  Header.Max_Filename_Length = ReadInteger();
  Header.Compress_Window = ReadCardinal();
  ReadBytes(Header.MD5Sum, 16);
  Header.AditionalInfoLength = ReadCardinal();
  Header.IDString = ReadFixedString(IDStringLength);
  Header.AditionalInfo.clear();
  if (Header.AditionalInfoLength != IDStringLength) {
    if (Header.AditionalInfoLength < IDStringLength) return;  // refused by CheckGeometry
    uint64_t extra = Header.AditionalInfoLength - IDStringLength;
    uint64_t length = Handle->Size();
    // Checked before the resize, so a damaged length can't ask for gigabytes of memory. The extra
    // 4 bytes are for Act_Num_Clusters, which follows.
    if (Position + extra + 4 > length) return;  // refused by CheckGeometry
    Header.AditionalInfo.resize(extra);
    ReadBytes(Header.AditionalInfo.data(), uint32_t(extra));
  }
  Header.Act_Num_Clusters = ReadCardinal();
}

// Lifts the deferral for one commit and puts it back on success and on failure alike, so a batch
// that defers its commits goes on as before.
void TVFSFile::CommitNow(bool clearMD5) {
  const bool deferred = commitsDeferred_;
  commitsDeferred_ = false;
  try {
    WriteHeader(clearMD5);
  } catch (...) {
    commitsDeferred_ = deferred;
    throw;
  }
  commitsDeferred_ = deferred;
}

void TVFSFile::WriteHeader(bool clearMD5, TPrefixDigest* prefix) {
  RequireWritable();
  if (commitsDeferred_) return;
  if (clearMD5 || !txn_) {
    WriteHeaderBytes(clearMD5);
    CommitChanges();
    return;
  }
  // The digest is worked out while the commit writes the pages; until then
  // the fixed header holds the old one.
  WriteHeaderArea();
  WriteFixedHeader();
  TDigestOutcome outcome;
  // The callback runs inside CommitChanges and fills outcome by reference, so both must live until
  // that returns. It puts the digest into a copy of the header; Header itself takes it only after
  // the commit has succeeded.
  TTransactionFile::TFinalBytes fixed{0, FixedHeaderLength, [this, &outcome, prefix] {
                                        // When the prefix digest is ready, hashing goes on from
                                        // where it ended; otherwise it starts again right after
                                        // the fixed header.
                                        if (prefix && prefix->Wait())
                                          DigestFrom(*Handle, prefix->Digest(), prefix->End(), outcome);
                                        else
                                          outcome = DigestAfterFixedHeader(*Handle);
                                        TVFSHeader h = Header;
                                        if (outcome.Valid) std::memcpy(h.MD5Sum, outcome.Digest, 16);
                                        return FixedHeaderBytes(h);
                                      }};
  CommitChanges(&fixed);
  if (outcome.ReadError) ReadError = true;
  if (outcome.Valid) std::memcpy(Header.MD5Sum, outcome.Digest, 16);
}

void TVFSFile::CommitChanges(const TTransactionFile::TFinalBytes* finalBytes) {
  if (!txn_) return;
  THashListState list;
  const THashListState* change = nullptr;
  if (BuildTree) {
    list = Tree->HashListState();
    change = &list;
  } else if (HashFile->Loaded) {
    list = HashFile->State();
    change = &list;
  }
  txn_->Commit(change, finalBytes);
  // Without a fresh stamp, this object's own commit would look like another program's change at
  // the next ChangedOnDisk.
  TakeStamp();
}

// The variable area goes first because the digest covers it; the fixed header goes last because it
// carries the digest and lies outside what is hashed.
void TVFSFile::WriteHeaderBytes(bool clearMD5) {
  WriteHeaderArea();
  if (clearMD5)
    std::memset(Header.MD5Sum, 0, 16);
  else
    CalcMD5();
  WriteFixedHeader();
}

// Act_Num_Clusters always takes the last 4 bytes, directly after whatever additional info there
// is. When the length says there is none beyond IDString, bytes left in AditionalInfo are cut off.
std::vector<uint8_t> TVFSFile::HeaderAreaBytes() const {
  std::vector<uint8_t> area(4 + IDStringLength + Header.AditionalInfo.size() + 4, 0);
  StoreU32(area.data(), Header.AditionalInfoLength);
  std::memcpy(area.data() + 4, Header.IDString.data(),
              std::min<size_t>(Header.IDString.size(), IDStringLength));
  if (Header.AditionalInfoLength != IDStringLength && !Header.AditionalInfo.empty())
    std::memcpy(area.data() + 4 + IDStringLength, Header.AditionalInfo.data(),
                Header.AditionalInfo.size());
  else
    area.resize(4 + IDStringLength + 4);
  StoreU32(area.data() + area.size() - 4, Header.Act_Num_Clusters);
  return area;
}

// The variable area from offset 44 goes out in one write.
void TVFSFile::WriteHeaderArea() {
  std::vector<uint8_t> area = HeaderAreaBytes();
  Seek(FixedHeaderLength);
  WriteBytes(area.data(), area.size());
}

std::vector<uint8_t> TVFSFile::FixedHeaderBytes(const TVFSHeader& h) {
  std::vector<uint8_t> fixed(FixedHeaderLength);
  StoreFloat(&fixed[0], h.Version);
  StoreU32(&fixed[4], h.Cluster_Size);
  StoreU32(&fixed[8], h.Num_Clusters);
  StoreU32(&fixed[12], uint32_t(h.Max_Num_Root_Files));
  StoreU32(&fixed[16], uint32_t(h.Root_Dir_Size));
  StoreU32(&fixed[20], uint32_t(h.Max_Filename_Length));
  StoreU32(&fixed[24], h.Compress_Window);
  std::memcpy(&fixed[28], h.MD5Sum, 16);
  return fixed;
}

void TVFSFile::WriteFixedHeader() {
  std::vector<uint8_t> fixed = FixedHeaderBytes(Header);
  Seek(0);
  WriteBytes(fixed.data(), fixed.size());
}

TVFSFile::TDigestOutcome TVFSFile::DigestAfterFixedHeader(TFileHandle& file) {
  TDigestOutcome out;
  TMd5 md5;
  if (md5.Valid()) DigestFrom(file, md5, FixedHeaderLength, out);
  return out;
}

// Goes on with md5 from offset to the end of the file.
void TVFSFile::DigestFrom(TFileHandle& file, TMd5& md5, uint64_t offset, TDigestOutcome& out) {
  // An offset at or beyond the end hashes nothing more. From offset 44 a file of 3,000,000 bytes
  // goes through as two blocks of 1,048,576 and one of 902,804. Final ends md5, so the caller
  // can't continue it afterwards.
  uint64_t length = file.Size();
  uint64_t remaining = length > offset ? length - offset : 0;
  constexpr size_t kBlock = 1 << 20;
  std::vector<uint8_t> block(std::min<uint64_t>(kBlock, std::max<uint64_t>(remaining, 1)));
  while (remaining > 0) {
    size_t n = size_t(std::min<uint64_t>(block.size(), remaining));
    size_t got = file.ReadAt(offset, block.data(), n);
    if (got < n) out.ReadError = true;
    if (!md5.Update(block.data(), got)) VFS_ASSERT_FAIL("MD5 Error");
    if (got < n) break;
    offset += n;
    remaining -= n;
  }
  out.End = offset;
  out.Valid = md5.Final(out.Digest);
}

void TVFSFile::CalcMD5() {
  TDigestOutcome outcome = DigestAfterFixedHeader(*Handle);
  if (outcome.ReadError) ReadError = true;
  if (outcome.Valid) std::memcpy(Header.MD5Sum, outcome.Digest, 16);
  // Position moves to where hashing ended, so whoever writes next has to seek first, as
  // WriteFixedHeader does.
  if (outcome.End) Position = outcome.End;
}

// ---------------------------------------------------------------------------
// Field I/O

uint32_t TVFSFile::ReadBytes(void* buffer, uint32_t count) {
  // Never throws for a short read or a closed archive: it sets ReadError, which stays set until
  // LoadAll clears it, and callers such as ReadCardinal go on with zeros for the missing bytes.
  if (!Handle) {
    ReadError = true;
    return 0;
  }
  size_t got = Handle->ReadAt(Position, buffer, count);
  Position += got;
  if (got < count) ReadError = true;
  return uint32_t(got);
}

uint32_t TVFSFile::ReadCardinal() {
  uint8_t b[4] = {};
  ReadBytes(b, 4);
  return LoadU32(b);
}

int32_t TVFSFile::ReadInteger() { return int32_t(ReadCardinal()); }

float TVFSFile::ReadSingle() {
  uint8_t b[4] = {};
  ReadBytes(b, 4);
  return LoadFloat(b);
}

std::string TVFSFile::ReadFixedString(uint32_t count) {
  std::string s(count, '\0');
  ReadBytes(s.data(), count);
  return s;
}

// Both refusals come before the test for 0 bytes, so even an empty write fails on a read-only
// archive. Position advances only after WriteAt has returned.
void TVFSFile::WriteBytes(const void* buffer, uint64_t count) {
  if (!Handle) throw EVFSIoError("Can't write " + FileName + ": the archive is not open");
  if (readOnly_) throw EVFSError(FileName + " can't be changed: " + readOnlyReason_, ErrorKind::ReadOnly);
  if (count == 0) return;
  Handle->WriteAt(Position, buffer, size_t(count));
  Position += count;
}

void TVFSFile::WriteZeros(uint64_t count) {
  static const std::vector<uint8_t> zeros(1 << 20, 0);
  while (count > 0) {
    uint64_t n = std::min<uint64_t>(count, zeros.size());
    WriteBytes(zeros.data(), n);
    count -= n;
  }
}

void TVFSFile::WriteCardinal(uint32_t value) {
  uint8_t b[4];
  StoreU32(b, value);
  WriteBytes(b, 4);
}

void TVFSFile::WriteInteger(int32_t value) { WriteCardinal(uint32_t(value)); }

void TVFSFile::WriteSingle(float value) {
  uint8_t b[4];
  StoreFloat(b, value);
  WriteBytes(b, 4);
}

// Longer text is cut at width and shorter text padded with zeros; text of exactly width bytes has
// no NUL after it.
void TVFSFile::WriteFixedString(const std::string& text, uint32_t width) {
  std::vector<uint8_t> field(width, 0);
  std::memcpy(field.data(), text.data(), std::min<size_t>(text.size(), width));
  WriteBytes(field.data(), width);
}

// ---------------------------------------------------------------------------
// Cluster table

uint32_t TVFSFile::FindFreeCluster(bool skipFirst) const {
  // With rows 3 and 7 free this gives 3, or 7 when skipFirst is set. NotFound is returned before
  // first + 1 is worked out from it.
  uint32_t first = freeIndex_.Lowest();
  if (!skipFirst || first == NotFound) return first;
  return freeIndex_.FirstFreeFrom(first + 1);
}

// Changes memory and the free index only; the row reaches the file through WriteClusterRows.
// Setting Clusters directly would leave the index out of step.
void TVFSFile::SetClusterRow(uint32_t index, int32_t used, uint32_t next) {
  Clusters[index].Used = used;
  Clusters[index].Next = next;
  if (next == 0)
    freeIndex_.MarkFree(index);
  else
    freeIndex_.MarkUsed(index);
}

void TVFSFile::WriteClusterRows(uint32_t first, uint32_t count) {
  std::vector<uint8_t> bytes(size_t(count) * 8);
  for (uint32_t i = 0; i < count; ++i) {
    StoreU32(&bytes[size_t(i) * 8], uint32_t(Clusters[first + i].Used));
    StoreU32(&bytes[size_t(i) * 8 + 4], Clusters[first + i].Next);
  }
  SeekClusterEntry(first);
  WriteBytes(bytes.data(), bytes.size());
}

void TVFSFile::WriteClusterRowList(std::vector<uint32_t> rows) {
  // Sorting and dropping duplicates brings neighbours together so they share a write: 7, 3, 4, 3
  // becomes the run 3 to 4 and the single row 7.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (const TClusterRun& run : ChainRuns(rows)) WriteClusterRows(run.First, run.Count);
}

void TVFSFile::WriteRootRow(uint32_t slot) {
  uint8_t row[EntryRecordSize];
  EntryToRow(Entries[slot], row);
  SeekEntry(slot);
  WriteBytes(row, sizeof row);
}

// ---------------------------------------------------------------------------
// State

uint64_t TVFSFile::FileLength() { return Handle ? Handle->Size() : 0; }

// Keeps one finding for each node, while findings for the archive as a whole, passed with
// NotFound, are all added. Any entry in damage_ makes LoadAll turn the archive read-only outside a
// repair.
void TVFSFile::MarkDamaged(uint32_t node, const std::string& reason) {
  if (node != NotFound) {
    if (nodeDamage_.size() <= node) nodeDamage_.resize(size_t(node) + 1);
    if (!nodeDamage_[node].empty()) return;  // first finding is enough
    nodeDamage_[node] = reason;
  }
  std::string path = node == NotFound ? "" : Tree->GetNode(node).Path;
  damage_.push_back({node, path, reason});
}

std::string TVFSFile::NodeDamage(uint32_t node) const {
  return node < nodeDamage_.size() ? nodeDamage_[node] : std::string();
}

void TVFSFile::RequireWithinLimit(uint64_t end) const {
  if (end > MaxArchiveLength)
    throw EVFSError(FileName + " can't grow to " + std::to_string(end) + " bytes: an archive holds at most " +
                    std::to_string(MaxArchiveLength), ErrorKind::ArchiveFull);
}

// Gives the file offset at which the count lowest free clusters end. With DataOffset 740, clusters
// of 4096 bytes and rows 2, 5 and 9 free, a count of 2 stops at row 5: 740 + 6 * 4096 = 25316. If
// fewer are free, the highest free one counts; with none free, or a count of 0, the result is 0.
uint64_t TVFSFile::EndOfLowestFree(uint32_t count) const {
  uint32_t last = NotFound;
  for (uint32_t k = 0, row = freeIndex_.Lowest(); k < count && row != NotFound; ++k) {
    last = row;
    row = freeIndex_.FirstFreeFrom(row + 1);
  }
  if (last == NotFound) return 0;
  return DataOffset + (uint64_t(last) + 1) * Header.Cluster_Size;
}

void TVFSFile::RequireWritable() const {
  if (!Handle) throw EVFSError("No archive is open", ErrorKind::NotFound);
  if (readOnly_)
    throw EVFSError(FileName + " can't be changed: " + readOnlyReason_, ErrorKind::ReadOnly);
}

}  // namespace vfs
