#include "TransactionFile.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <future>

#include "VfsErrors.h"

namespace vfs {

namespace {

constexpr uint64_t kPage = 16384;
// Pages are journaled and written by the 64-byte blocks that changed: a
// cluster moved into a page journals and writes little more than that
// cluster, though clusters lie at no alignment in the file.
constexpr uint64_t kBlock = TTransactionFile::BlockSize;
constexpr unsigned kBlocksPerPage = unsigned(kPage / kBlock);
static_assert(kBlocksPerPage == 256, "a page's dirty bits");
// Writes at least this long into fresh space are new data, not worth gathering.
constexpr size_t kThroughMin = 64 * 1024;
// The most bytes one early or commit write takes at once.
constexpr size_t kRunBytes = 4u << 20;

uint64_t PageStart(uint64_t index) { return index * kPage; }

// Marks the blocks of a page that count bytes from within touch.
void MarkBlocks(std::bitset<kBlocksPerPage>& dirty, uint64_t within, size_t count) {
  for (uint64_t b = within / kBlock; b <= (within + count - 1) / kBlock; ++b) dirty.set(size_t(b));
}

}  // namespace

size_t TTransactionFile::DefaultBudget = 32u << 20;

TTransactionFile::TTransactionFile(TFileSystem& fs, std::unique_ptr<TFileHandle> base,
                                   std::string hashListPath)
    : TFileHandle(base->Path()), fs_(fs), base_(std::move(base)), hashListPath_(std::move(hashListPath)) {}

TTransactionFile::~TTransactionFile() {
  if (!active_) return;
  try {
    Rollback();
  } catch (...) {
    // The journal stays; the next changing open plays it back.
  }
}

void TTransactionFile::Begin() {
  active_ = true;
  oldLength_ = size_ = baseLength_ = base_->Size();
  written_ = 0;
  journaled_.assign(size_t((oldLength_ + kBlock - 1) / kBlock), false);
}

void TTransactionFile::Reset() {
  active_ = false;
  journalMade_ = false;
  pages_.clear();
  sparePages_.clear();
  std::vector<uint8_t>().swap(run_);
  journaled_.clear();
  journal_.reset();
  dataPageBytes_ = 0;
  written_ = 0;
}

void TTransactionFile::EnsureJournal() {
  if (journal_) return;
  oldHashList_ = THashListState{};
  if (!hashListPath_.empty()) oldHashList_ = ReadHashListState(fs_, hashListPath_);
  journal_ = std::make_unique<TJournalWriter>(fs_, base_->Path(), oldLength_, oldHashList_);
  journalMade_ = true;
}

bool TTransactionFile::IsJournaled(uint64_t block) const {
  return block < journaled_.size() && journaled_[size_t(block)];
}

void TTransactionFile::MarkJournaled(uint64_t block) {
  if (block < journaled_.size()) journaled_[size_t(block)] = true;
}

bool TTransactionFile::PageJournaled(uint64_t index) const {
  for (uint64_t s = index * kBlocksPerPage; s < (index + 1) * kBlocksPerPage; ++s)
    if (s * kBlock < oldLength_ && !IsJournaled(s)) return false;
  return true;
}

void TTransactionFile::WriteBase(uint64_t offset, const uint8_t* bytes, size_t count) {
  baseLength_ = std::max(baseLength_, offset + count);  // a torn write may reach that far too
  base_->WriteAt(offset, bytes, count);
}

// A page not held in memory may be written straight to the file when its
// old bytes need no saving (fresh space) or are saved already.
bool TTransactionFile::WritesThrough(uint64_t index, size_t count) const {
  if (count < kThroughMin || pages_.count(index)) return false;
  return PageStart(index) >= oldLength_ || PageJournaled(index);
}

TTransactionFile::TPage& TTransactionFile::PageFor(uint64_t index) {
  auto it = pages_.find(index);
  if (it != pages_.end()) return it->second;
  TPage page;
  if (sparePages_.empty()) {
    page.Bytes.reset(new uint8_t[kPage]);
  } else {
    page.Bytes = std::move(sparePages_.back());
    sparePages_.pop_back();
  }
  // Past the file's end a page starts as zeros: nothing to read.
  if (PageStart(index) < baseLength_)
    ReadAtZeroFill(*base_, PageStart(index), page.data(), kPage);
  else
    std::memset(page.data(), 0, kPage);
  if (PageStart(index) >= gatherBelow_) dataPageBytes_ += kPage;
  return pages_.emplace(index, std::move(page)).first->second;
}

void TTransactionFile::WriteAt(uint64_t offset, const void* buffer, size_t count) {
  if (count == 0) return;
  if (!active_) Begin();
  const auto* in = static_cast<const uint8_t*>(buffer);
  const uint64_t end = offset + count;
  uint64_t at = offset;
  while (at < end) {
    uint64_t index = at / kPage;
    if (WritesThrough(index, count)) {
      // The longest run of pages that go straight through, in one write.
      uint64_t runEnd = std::min(end, PageStart(index + 1));
      while (runEnd < end && WritesThrough(runEnd / kPage, count))
        runEnd = std::min(end, PageStart(runEnd / kPage + 1));
      EnsureJournal();  // its recorded length lets a rollback cut this off
      WriteBase(at, in + (at - offset), size_t(runEnd - at));
      at = runEnd;
      continue;
    }
    TPage& page = PageFor(index);
    uint64_t within = at - PageStart(index);
    size_t n = size_t(std::min<uint64_t>(kPage - within, end - at));
    std::memcpy(page.data() + within, in + (at - offset), n);
    MarkBlocks(page.Dirty, within, n);
    at += n;
  }
  size_ = std::max(size_, end);
  written_ += count;
  if (dataPageBytes_ > budget_) SpillDataPages();
}

size_t TTransactionFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (!active_) return base_->ReadAt(offset, buffer, count);
  if (offset >= size_) return 0;
  count = size_t(std::min<uint64_t>(count, size_ - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t end = offset + count;
  uint64_t at = offset;
  while (at < end) {
    uint64_t index = at / kPage;
    auto it = pages_.find(index);
    if (it == pages_.end()) {
      // Up to the next page held in memory comes from the file.
      auto next = pages_.lower_bound(index);
      uint64_t runEnd = next == pages_.end() ? end : std::min(end, PageStart(next->first));
      ReadAtZeroFill(*base_, at, out + (at - offset), size_t(runEnd - at));
      at = runEnd;
      continue;
    }
    uint64_t within = at - PageStart(index);
    size_t n = size_t(std::min<uint64_t>(kPage - within, end - at));
    std::memcpy(out + (at - offset), it->second.data() + within, n);
    at += n;
  }
  return count;
}

void TTransactionFile::Truncate(uint64_t) {
  throw EVFSIoError("Can't set the length of " + Path() + " inside a change");
}

template <typename Keep, typename Each>
void TTransactionFile::ForDirtyRuns(uint64_t firstIndex, Keep&& keep, Each&& each) {
  uint64_t runStart = 0, runEnd = 0;
  for (auto it = pages_.lower_bound(firstIndex); it != pages_.end(); ++it) {
    for (unsigned k = 0; k < kBlocksPerPage; ++k) {
      const uint64_t block = it->first * kBlocksPerPage + k;
      if (!it->second.Dirty[k] || !keep(block)) continue;
      const uint64_t at = block * kBlock;
      if (runEnd != at || runEnd - runStart >= kRunBytes) {
        if (runEnd > runStart) each(runStart, runEnd);
        runStart = at;
      }
      runEnd = at + kBlock;
    }
  }
  if (runEnd > runStart) each(runStart, runEnd);
}

// Saves the old bytes of the changed blocks of the held pages from
// firstIndex on that lie within the old length, consecutive ones as one
// record, and makes them durable.
void TTransactionFile::JournalPages(uint64_t firstIndex) {
  EnsureJournal();
  std::vector<uint8_t> old;
  ForDirtyRuns(
      firstIndex, [&](uint64_t block) { return block * kBlock < oldLength_ && !IsJournaled(block); },
      [&](uint64_t start, uint64_t end) {
        end = std::min(end, oldLength_);
        old.resize(size_t(end - start));
        ReadAtZeroFill(*base_, start, old.data(), old.size());
        journal_->Append(start, old.data(), old.size());
        for (uint64_t block = start / kBlock; block * kBlock < end; ++block) MarkJournaled(block);
      });
  journal_->Sync();
}

// Writes the changed blocks of the held pages from firstIndex on,
// consecutive ones in one write, none past the length the transaction gave
// the file; the blocks left out hold on disk what their pages hold.
void TTransactionFile::WritePages(uint64_t firstIndex) {
  ForDirtyRuns(
      firstIndex, [](uint64_t) { return true; },
      [&](uint64_t start, uint64_t end) {
        end = std::min(end, size_);
        if (end <= start) return;
        if (run_.size() < end - start) run_.resize(size_t(end - start));
        for (uint64_t at = start; at < end;) {
          const uint64_t within = at % kPage;
          const size_t n = size_t(std::min<uint64_t>(kPage - within, end - at));
          std::memcpy(run_.data() + (at - start), pages_.find(at / kPage)->second.data() + within, n);
          at += n;
        }
        WriteBase(start, run_.data(), size_t(end - start));
      });
}

void TTransactionFile::DropPagesFrom(uint64_t firstIndex) {
  auto first = pages_.lower_bound(firstIndex);
  for (auto it = first; it != pages_.end() && sparePages_.size() * kPage < budget_; ++it)
    sparePages_.push_back(std::move(it->second.Bytes));
  pages_.erase(first, pages_.end());
}

void TTransactionFile::SpillDataPages() {
  uint64_t first = (gatherBelow_ + kPage - 1) / kPage;
  JournalPages(first);
  WritePages(first);
  DropPagesFrom(first);
  dataPageBytes_ = 0;
}

void TTransactionFile::NeedsNoJournal(uint64_t offset, uint64_t count) {
  if (!active_) Begin();
  const uint64_t end = std::min(offset + count, oldLength_);
  for (uint64_t block = (offset + kBlock - 1) / kBlock; (block + 1) * kBlock <= end; ++block)
    MarkJournaled(block);
}

// Blocks with no old bytes saved were not written since the last commit,
// unless a held page took the write: then the file has the old bytes.
void TTransactionFile::SaveOldBytes(uint64_t offset, const uint8_t* current, size_t count) {
  if (!active_) Begin();
  EnsureJournal();
  std::vector<uint8_t> old;
  auto save = [&](uint64_t start, uint64_t end) {
    const uint8_t* bytes = current + (start - offset);
    if (HoldsAnyPageOf(start, end)) {
      old.resize(size_t(end - start));
      ReadAtZeroFill(*base_, start, old.data(), old.size());
      bytes = old.data();
    }
    journal_->Append(start, bytes, size_t(end - start));
    for (uint64_t block = start / kBlock; block * kBlock < end; ++block) MarkJournaled(block);
  };
  const uint64_t end = std::min(offset + count, oldLength_);
  uint64_t runStart = 0, runEnd = 0;
  for (uint64_t block = offset / kBlock; block * kBlock < end; ++block) {
    const uint64_t from = block * kBlock, to = std::min((block + 1) * kBlock, end);
    if (IsJournaled(block) || from < offset || to > offset + count) continue;
    if (runEnd != from || runEnd - runStart >= kRunBytes) {
      if (runEnd > runStart) save(runStart, runEnd);
      runStart = from;
    }
    runEnd = to;
  }
  if (runEnd > runStart) save(runStart, runEnd);
}

void TTransactionFile::SyncJournal() {
  EnsureJournal();
  journal_->Sync();
}

bool TTransactionFile::HoldsAnyPageOf(uint64_t start, uint64_t end) const {
  auto it = pages_.lower_bound(start / kPage);
  return it != pages_.end() && PageStart(it->first) < end;
}

// Held pages over the range take the bytes too, so reads still see them.
void TTransactionFile::WriteSaved(uint64_t offset, const uint8_t* bytes, size_t count) {
  if (!active_) Begin();
  for (uint64_t block = offset / kBlock; block * kBlock < std::min(offset + count, oldLength_); ++block)
    if (!IsJournaled(block)) throw EVFSIoError("Can't write " + Path() + " before saving what it held");
  EnsureJournal();
  for (auto it = pages_.lower_bound(offset / kPage); it != pages_.end() && PageStart(it->first) < offset + count; ++it) {
    const uint64_t from = std::max(offset, PageStart(it->first)), to = std::min(offset + count, PageStart(it->first + 1));
    std::memcpy(it->second.data() + (from - PageStart(it->first)), bytes + (from - offset), size_t(to - from));
  }
  WriteBase(offset, bytes, count);
  size_ = std::max(size_, offset + count);
  written_ += count;
}

bool TTransactionFile::HoldsPagesOf(uint64_t offset, size_t count) const {
  for (uint64_t index = offset / kPage; count > 0 && PageStart(index) < offset + count; ++index)
    if (!pages_.count(index)) return false;
  return true;
}

// The pages go out while another thread reads the final contents for the
// final bytes; those then go into their pages and the file. Nothing changes
// the pages or their map until the reading thread is done.
void TTransactionFile::WritePagesWhileComputing(const TFinalBytes& finalBytes) {
  std::future<std::vector<uint8_t>> computed = std::async(std::launch::async, finalBytes.Compute);
  struct TJoin {
    std::future<std::vector<uint8_t>>& f;
    ~TJoin() {
      if (f.valid()) f.wait();
    }
  } join{computed};
  JournalPages(0);
  WritePages(0);
  // The bulk reaches the disk while the computation still runs.
  if (computed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) base_->Sync();
  std::vector<uint8_t> bytes = computed.get();
  if (bytes.size() != finalBytes.Length) throw EVFSIoError("Can't finish " + Path());
  for (size_t done = 0; done < bytes.size();) {
    uint64_t at = finalBytes.Offset + done;
    size_t n = size_t(std::min<uint64_t>(kPage - at % kPage, bytes.size() - done));
    std::memcpy(pages_.at(at / kPage).data() + at % kPage, bytes.data() + done, n);
    done += n;
  }
  WriteBase(finalBytes.Offset, bytes.data(), bytes.size());
}

void TTransactionFile::Commit(const THashListState* newHashList, const TFinalBytes* finalBytes) {
  if (!active_) Begin();
  if (finalBytes && !HoldsPagesOf(finalBytes->Offset, finalBytes->Length)) {
    std::vector<uint8_t> bytes = finalBytes->Compute();
    WriteAt(finalBytes->Offset, bytes.data(), bytes.size());
    finalBytes = nullptr;
  }
  if (finalBytes) {
    WritePagesWhileComputing(*finalBytes);
  } else {
    JournalPages(0);
    WritePages(0);
  }
  pages_.clear();
  dataPageBytes_ = 0;
  base_->Sync();
  if (newHashList && !hashListPath_.empty()) {
    // The list as the journal keeps it is the one on disk: the lock is held.
    if (!(oldHashList_ == *newHashList)) ReplaceHashList(fs_, hashListPath_, *newHashList);
  }
  const std::string journal = journal_->Path();
  journal_.reset();
  if (!fs_.Remove(journal)) throw EVFSIoError("Can't remove " + journal);
  fs_.SyncFolder(FolderOf(journal));
  Reset();
}

void TTransactionFile::Rollback() {
  if (!active_) return;
  // A commit that failed after closing its journal still has it on disk.
  bool touched = journal_ != nullptr || journalMade_;
  pages_.clear();
  dataPageBytes_ = 0;
  journal_.reset();
  try {
    if (touched) PlayBackJournal(fs_, *base_, base_->Path());
  } catch (...) {
    Reset();
    throw;
  }
  Reset();
}

}  // namespace vfs
