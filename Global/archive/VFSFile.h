// One open .vfs archive: its file, header, cluster and root tables, the
// directory tree over its entries and the hash list kept beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FileInterface.h"
#include "FreeClusterIndex.h"
#include "TransactionFile.h"
#include "VfsTypes.h"

namespace vfs {

class TVFSTree;
class TVFSHashFile;
class TPrefixDigest;
class TMd5;

using TProgressProc = std::function<void(int32_t position, int32_t maximum)>;

// A read cursor over a private copy of stored bytes.
class TVFSFileBuffer {
 public:
  TVFSFileBuffer(const uint8_t* bytes, uint32_t count);
  explicit TVFSFileBuffer(std::vector<uint8_t>&& bytes);
  uint32_t Read(void* destination, uint32_t count);
  uint32_t ReadCardinal();
  int32_t ReadInteger();
  std::string ReadFixedString(uint32_t count);

  uint32_t size() const { return uint32_t(Data.size()); }
  uint32_t Position = 0;
  std::vector<uint8_t> Data;
};

// Damage found while opening; the archive is then read-only.
struct TDamage {
  uint32_t Node;          // tree node, or NotFound for damage of the tables
  std::string Path;       // archive path of that node (Windows-1252)
  std::string Reason;
};

// Repair opens a damaged archive for changing.
enum class TAccess { ReadWrite, ReadOnly, Repair };

class TVFSFile {
 public:
  TVFSFile();
  ~TVFSFile();
  TVFSFile(const TVFSFile&) = delete;
  TVFSFile& operator=(const TVFSFile&) = delete;

  // --- lifetime -----------------------------------------------------------
  // Throws EVFSError, writing nothing, when the file isn't a usable archive
  // or another program holds its lock past LockWaitMs. A changing open takes
  // the archive's exclusive lock and first plays back the journal of an
  // interrupted change; a reading one takes the shared lock and reads
  // through such a journal without writing. The lock is held until Close
  // or HoldLock. fs defaults to TFileSystem::Current().
  void Open(const std::string& fileName, bool buildTree, const TProgressProc& progress = {},
            TAccess access = TAccess::ReadWrite, TFileSystem* fs = nullptr);
  // Writes an empty archive of Header's geometry at FileName (set by the
  // caller) and opens it for changing. A file there is replaced in one step
  // under its exclusive lock, its interrupted change rolled back first and
  // its hash list removed after: a crash leaves the old file or the new
  // archive. Throws EVFSError when the old file is locked past LockWaitMs
  // or isn't a regular file; the old file then stays as it was.
  void CreateNew(TFileSystem* fs = nullptr);
  void Close();

  // --- locks and changes by others --------------------------------------------
  // How long Open and HoldLock wait for another program's lock.
  static int LockWaitMs;
  // Changes this archive's lock (None releases it), waiting up to LockWaitMs;
  // throws EVFSError naming the archive when it stays locked. On taking a
  // lock, reloads the tables and the tree when another program changed the
  // archive since they were read. A changing open plays back another
  // program's interrupted change first, also when it asks for the shared
  // lock (it takes the exclusive one for that).
  // Returns true when it reloaded: node indices held from before are stale.
  bool HoldLock(TLockKind kind);
  TLockKind LockHeld() const { return lock_; }
  // True when the file on disk is no longer the one the tables were read
  // from, also when another file was put in its place. Taking a lock after
  // that opens the file that now has the archive's name.
  bool ChangedOnDisk();
  // The hash list beside the archive as this open sees it: the one from
  // before an interrupted change when reading through its journal.
  THashListState HashListOnDisk() const;
  // What opening, or the last HoldLock that took a lock, found and did
  // about an interrupted change, or empty.
  const std::string& RecoveryNotice() const { return recoveryNotice_; }
  TFileSystem& Fs() const { return *fs_; }

  // --- header, digest and commits -----------------------------------------
  void ReadHeader();
  // Writes the header (with the digest, or cleared) and commits the change:
  // the archive and its hash list are durable when it returns. A prefix
  // holds the digest of the archive's final bytes up to its End: only the
  // rest is read.
  void WriteHeader(bool clearMD5, TPrefixDigest* prefix = nullptr);
  // The variable header area from offset 44 as WriteHeader writes it.
  std::vector<uint8_t> HeaderAreaBytes() const;
  void CalcMD5();
  // While deferred, WriteHeader commits nothing: a change group gathers
  // several requests into one transaction and commits at its own points.
  void DeferCommits(bool defer) { commitsDeferred_ = defer; }
  bool CommitsDeferred() const { return commitsDeferred_; }
  // The group's commit: WriteHeader, deferred or not.
  void CommitNow(bool clearMD5);
  // Bytes written since the last commit.
  uint64_t PendingChangeBytes() const;

  // --- positioning and field I/O at Position ---------------------------------
  void SeekCluster(uint32_t index) { Position = DataOffset + uint64_t(index) * Header.Cluster_Size; }
  void SeekClusterEntry(uint32_t index) { Position = ClusterTableOffset + 8ull * index; }
  void SeekEntry(uint32_t slot) { Position = EntryTableOffset + 88ull * slot; }
  void Seek(uint64_t position) { Position = position; }
  uint32_t ReadBytes(void* buffer, uint32_t count);
  uint32_t ReadCardinal();
  int32_t ReadInteger();
  float ReadSingle();
  std::string ReadFixedString(uint32_t count);
  void WriteBytes(const void* buffer, uint64_t count);
  void WriteZeros(uint64_t count);
  void WriteCardinal(uint32_t value);
  void WriteInteger(int32_t value);
  void WriteSingle(float value);
  void WriteFixedString(const std::string& text, uint32_t width);

  // --- cluster table ---------------------------------------------------------
  uint32_t FindFreeCluster(bool skipFirst) const;
  uint32_t FreeClusterCount() const { return freeIndex_.Count(); }
  uint32_t FreeClusterAtOrAfter(uint32_t row) const { return freeIndex_.FirstFreeFrom(row); }
  const std::vector<TVFSClusterEntry>& ClusterRows() const { return Clusters; }
  // Changes a row in memory only; callers write it with WriteClusterRows.
  void SetClusterRow(uint32_t index, int32_t used, uint32_t next);
  // Writes rows [first, first + count) from memory with one write.
  void WriteClusterRows(uint32_t first, uint32_t count);
  // Writes the listed rows, runs of consecutive rows with one write each.
  void WriteClusterRowList(std::vector<uint32_t> rows);
  void WriteRootRow(uint32_t slot);
  bool IsClusterNumber(uint32_t number) const {
    return number >= 1 && number <= Header.Num_Clusters;
  }

  // --- file data in chains --------------------------------------------------
  std::unique_ptr<TVFSFileBuffer> ReadFileData(const TVFSEntry& entry);
  static void FreeFileData(std::unique_ptr<TVFSFileBuffer>& buffer) { buffer.reset(); }
  // Writes a stored file below destination; throws EVFSError naming the
  // entry when it can't be read or its name isn't safe on disk.
  void ExtractFile(uint32_t nodeIndex, const std::string& destination);
  // Streams a stored file's bytes (decoded when compressed) to sink.
  void ReadFileContents(uint32_t nodeIndex, const std::function<void(const uint8_t*, size_t)>& sink);
  void WriteFile(TVFSEntry& entry, const uint8_t* bytes, uint32_t length);
  void RewriteFile(TVFSEntry& entry, const uint8_t* bytes, uint32_t length);
  // The clusters (0-based) of an entry's chain, in chain order, as many as
  // its Size needs and no more than the table has.
  std::vector<uint32_t> ChainOf(const TVFSEntry& entry) const;
  // Takes the lowest free clusters for a new chain of needed clusters, in
  // memory only; throws EVFSError, changing nothing, when too few are free.
  std::vector<uint32_t> AllocateChain(uint32_t needed);
  // Frees an entry's chain and gives it a new one for newSize bytes, as a
  // free followed by a fresh allocation would; writes the rows that change.
  // wholeChain, when given, is the entry's whole chain as the caller knows it.
  std::vector<uint32_t> ReplaceChain(TVFSEntry& entry, uint32_t newSize,
                                     const std::vector<uint32_t>* wholeChain = nullptr);
  // ReplaceChain's shortcut for a caller that knows the whole chain and
  // whether it ascends: true, with the entry's size and date set, when the
  // new size keeps the chain as it is (then nothing else changes).
  bool KeepsChain(TVFSEntry& entry, uint32_t newSize, const std::vector<uint32_t>& wholeChain,
                  bool ascending);
  // ReplaceChain's shortcut for a chain that grows: when the new chain is
  // the old one with the lowest free clusters after it, takes those, writes
  // the rows that change, sets the entry's size and date and returns the
  // clusters added. Returns nothing, changing nothing, when it isn't so.
  std::vector<uint32_t> GrowsChain(TVFSEntry& entry, uint32_t newSize,
                                   const std::vector<uint32_t>& wholeChain, bool ascending);
  // Writes data into the clusters of chain, zero-padding the last one;
  // clusters marked in skip already hold their bytes.
  void WriteChainClusters(const std::vector<uint32_t>& chain, const uint8_t* data,
                          uint32_t length, const std::vector<bool>& skip);
  // Every cluster of a sound chain from first, following Next to the end mark.
  std::vector<uint32_t> WholeChain(uint32_t firstNumber) const;
  static uint32_t ClustersFor(uint32_t size, uint32_t clusterSize) {
    return size == 0 ? 1 : uint32_t((uint64_t(size) + clusterSize - 1) / clusterSize);
  }

  // Drops the change since the last commit: the archive is put back as it
  // was then and its tables and tree are read again. Throws EVFSIoError when
  // that can't be written; the journal then stays for the next open.
  void RollBack();
  // Reads the tables and the tree again as the file reads now, changes not
  // yet committed included.
  void Reload();
  // The same, for callers that ended a request on a failed write.
  void RecoverAfterWriteFailure() { RollBack(); }

  // --- state ------------------------------------------------------------------
  bool IsOpen() const { return Handle != nullptr; }
  bool IsReadOnly() const { return readOnly_; }
  const std::string& ReadOnlyReason() const { return readOnlyReason_; }
  const std::vector<TDamage>& Damage() const { return damage_; }
  // Damage of one node, empty when it reads fine.
  std::string NodeDamage(uint32_t node) const;
  // Throws EVFSError unless the archive may be changed.
  void RequireWritable() const;
  // Throws EVFSError when writing up to end would take the file past the
  // length an archive can have.
  void RequireWithinLimit(uint64_t end) const;
  // Where the last of the count lowest free clusters ends (the highest free
  // one when fewer are free, 0 when none is).
  uint64_t EndOfLowestFree(uint32_t count) const;
  uint64_t FileLength();
  TFileHandle& File() { return *Handle; }
  // The change under way, or null when the archive is only read.
  TTransactionFile* Transaction() { return txn_; }

  std::unique_ptr<TFileHandle> Handle;
  bool ReadError = false;
  uint64_t DataOffset = 0;
  uint64_t ClusterTableOffset = 0;
  uint64_t EntryTableOffset = 0;
  std::string FileName;
  TVFSHeader Header;
  std::vector<TVFSEntry> Entries;
  std::unique_ptr<TVFSTree> Tree;
  std::unique_ptr<TVFSHashFile> HashFile;
  bool BuildTree = false;
  uint64_t Position = 0;
  // Counts moves of clusters between chains (defragmentation): chains known
  // from before a move are stale.
  uint64_t LayoutEpoch = 0;

 private:
  friend class TVFSTree;
  void CheckGeometry(uint64_t fileLength) const;
  std::unique_ptr<TFileHandle> OpenBase(TAccess access);
  TFileHandle& BaseFile();
  void AttachHandle(std::unique_ptr<TFileHandle> base);
  void LoadAll(const TProgressProc& progress);
  void WriteHeaderBytes(bool clearMD5);
  void WriteHeaderArea();
  void WriteFixedHeader();
  static std::vector<uint8_t> FixedHeaderBytes(const TVFSHeader& h);
  // MD5 of every byte after the fixed header, as the file reads now.
  struct TDigestOutcome {
    bool Valid = false;
    bool ReadError = false;
    uint64_t End = 0;  // where reading stopped
    uint8_t Digest[16] = {};
  };
  static TDigestOutcome DigestAfterFixedHeader(TFileHandle& file);
  static void DigestFrom(TFileHandle& file, TMd5& md5, uint64_t offset, TDigestOutcome& out);
  void CommitChanges(const TTransactionFile::TFinalBytes* finalBytes = nullptr);
  void TakeStamp();
  bool PathReplaced();
  void DropLeftoverHashList();
  void ReopenBase();
  std::unique_ptr<TFileHandle> TakeFileToReplace();
  void WriteEmptyArchive(std::unique_ptr<TFileHandle> file);
  std::vector<uint8_t> HeaderBytesOnDisk();
  std::string ChangeRefusal() const;
  void LoadTables(const TProgressProc& progress);
  void MarkDamaged(uint32_t node, const std::string& reason);
  void ValidateChains();

 public:
  void ValidateChainOf(uint32_t node, std::vector<uint32_t>& owner, uint64_t fileLength);

 private:
  void RebuildFreeIndex();
  std::vector<TVFSClusterEntry> Clusters;
  TFreeClusterIndex freeIndex_;
  bool readOnly_ = false;
  std::string readOnlyReason_;
  TFileSystem* fs_ = nullptr;
  TAccess access_ = TAccess::ReadWrite;
  bool accessReadOnly_ = false;  // before damage is looked at
  std::string accessReason_;
  TTransactionFile* txn_ = nullptr;  // Handle itself while the archive may change
  TLockKind lock_ = TLockKind::None;
  bool commitsDeferred_ = false;
  std::string recoveryNotice_;
  std::unique_ptr<THashListState> pendingHashList_;  // from a journal read through
  TFileStamp stamp_;
  std::vector<uint8_t> stampHeader_;
  std::vector<TDamage> damage_;
  std::vector<std::string> nodeDamage_;  // by node index
};

}  // namespace vfs
