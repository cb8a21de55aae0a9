// The archive's file as a change sees it: every change is a transaction
// that reaches the archive only through the rollback journal.
//
// Writes are gathered in memory pages and reach the file once, at commit,
// in offset order. Large writes past the archive's length at the start of
// the transaction (new data) go straight to the file: a rollback cuts them
// off again. When the gathered data pages outgrow their budget, their old
// bytes go to the journal, which is made durable, and the pages are written
// early; the header and table pages always wait for the commit.
//
// Commit: journal the old bytes of every page still to be written, make
// the journal durable, write the pages, make the archive durable, put the
// new hash list into place, then remove the journal. Pages are journaled
// and written by the 64-byte blocks of them that were written to.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileInterface.h"
#include "Journal.h"

namespace vfs {

class TTransactionFile final : public TFileHandle {
 public:
  TTransactionFile(TFileSystem& fs, std::unique_ptr<TFileHandle> base, std::string hashListPath);
  ~TTransactionFile() override;

  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override;
  void WriteAt(uint64_t offset, const void* buffer, size_t count) override;
  uint64_t Size() override { return active_ ? size_ : base_->Size(); }
  void Reserve(uint64_t end) override { base_->Reserve(end); }
  void Sync() override {}  // durability comes with the commit
  void Truncate(uint64_t) override;
  bool TryLock(TLockKind kind) override { return base_->TryLock(kind); }
  TFileStamp Stamp() override { return base_->Stamp(); }

  // Pages below this offset (the header and the tables) are always kept for
  // the commit, whatever the budget.
  void SetGatherBelow(uint64_t offset) { gatherBelow_ = offset; }
  // Bytes of data pages kept in memory before they are written early; new
  // transaction files start with DefaultBudget (tests make it small).
  void SetBudget(size_t bytes) { budget_ = bytes; }
  static size_t DefaultBudget;

  // The caller vouches that the bytes of [offset, offset + count) are of
  // no worth in the last commit (clusters its tables leave free, in an
  // archive whose digest it cleared): writes there keep no old bytes. Only
  // blocks wholly inside the range go unjournaled.
  void NeedsNoJournal(uint64_t offset, uint64_t count);
  // For writes that bypass the pages: saves the old bytes of the blocks of
  // [offset, offset + count) that have none saved (current holds the range
  // as the file reads now; a block only partly inside is saved only when
  // the range starts or ends at the old length). Once SyncJournal made them
  // durable, WriteSaved may write there straight to the file.
  void SaveOldBytes(uint64_t offset, const uint8_t* current, size_t count);
  void SyncJournal();
  static constexpr uint64_t BlockSize = 64;
  // Throws EVFSIoError, writing nothing, when some block of the range lies
  // in the old length without its old bytes saved.
  void WriteSaved(uint64_t offset, const uint8_t* bytes, size_t count);

  bool Active() const { return active_; }
  // Bytes written since the transaction began.
  uint64_t PendingBytes() const { return written_; }
  // Bytes that follow from the change's final contents (the archive's
  // digest): Compute reads the file and returns Length bytes for Offset.
  struct TFinalBytes {
    uint64_t Offset = 0;
    size_t Length = 0;
    std::function<std::vector<uint8_t>()> Compute;
  };
  // Ends the transaction with the archive's new bytes and hash list durable;
  // a null hash list leaves the present one as it is. finalBytes, when held
  // in pages already, are computed on another thread while the pages are
  // journaled and written; Compute may only read the file then.
  void Commit(const THashListState* newHashList, const TFinalBytes* finalBytes = nullptr);
  // Puts the archive back as it was at the last commit. Throws EVFSIoError
  // when that can't be written; the journal then stays for the next open.
  void Rollback();

  TFileHandle& Base() { return *base_; }

 private:
  // A page's bytes, left unset when made: PageFor fills them.
  struct TPage {
    std::unique_ptr<uint8_t[]> Bytes;
    std::bitset<256> Dirty;  // by 64-byte block: the ones written to
    uint8_t* data() { return Bytes.get(); }
  };
  void Begin();
  void EnsureJournal();
  TPage& PageFor(uint64_t index);
  bool WritesThrough(uint64_t index, size_t count) const;
  template <typename Keep, typename Each>
  void ForDirtyRuns(uint64_t firstIndex, Keep&& keep, Each&& each);
  void JournalPages(uint64_t firstIndex);
  void WritePages(uint64_t firstIndex);
  void SpillDataPages();
  void DropPagesFrom(uint64_t firstIndex);
  void WriteBase(uint64_t offset, const uint8_t* bytes, size_t count);
  bool HoldsPagesOf(uint64_t offset, size_t count) const;
  bool HoldsAnyPageOf(uint64_t start, uint64_t end) const;
  void WritePagesWhileComputing(const TFinalBytes& finalBytes);
  void MarkJournaled(uint64_t block);
  bool IsJournaled(uint64_t block) const;
  bool PageJournaled(uint64_t index) const;
  void Reset();

  TFileSystem& fs_;
  std::unique_ptr<TFileHandle> base_;
  std::string hashListPath_;
  bool active_ = false;
  uint64_t oldLength_ = 0;  // the file's length when the transaction began
  uint64_t size_ = 0;       // its length as the transaction sees it
  uint64_t baseLength_ = 0;  // the file's length on disk meanwhile
  uint64_t written_ = 0;
  uint64_t gatherBelow_ = 0;
  size_t budget_ = DefaultBudget;
  size_t dataPageBytes_ = 0;
  std::map<uint64_t, TPage> pages_;
  // Bytes of pages written early, kept for the next ones: fresh memory for
  // every page costs more than the copy into it.
  std::vector<std::unique_ptr<uint8_t[]>> sparePages_;
  std::vector<uint8_t> run_;  // consecutive pages on their way to the file
  std::vector<bool> journaled_;  // by block, below oldLength_
  std::unique_ptr<TJournalWriter> journal_;
  bool journalMade_ = false;  // this transaction's journal exists on disk
  THashListState oldHashList_;  // as the journal saved it
};

}  // namespace vfs
