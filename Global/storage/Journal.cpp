/*
 * Saves the old bytes of an archive before a change, checks them after an interruption, and either
 * copies them back or shows the archive through them. The writer makes its header and the old hash
 * list durable on construction; records appended later have to be synced before the ranges they
 * cover are overwritten. ReadJournal keeps the intact run of records from the front, and playback
 * works from that result, removing the journal as its last step. The view lays the same kind of
 * records over its reads and leaves the disk alone. A random nonce, stored in the header, seeds
 * the checksums of all these parts.
 */
#include "Journal.h"

#include <algorithm>
#include <cstring>

#include "HashFile.h"
#include "Inflate.h"
#include "RandomBits.h"
#include "VfsErrors.h"
#include "VfsTypes.h"

namespace vfs {

namespace {

constexpr char kMagic[8] = {'C', 'V', 'J', 'R', 'N', 'L', '1', '\n'};
// The fields lie at 0, 8, 16, 24, 28 and 32, so the checksum covers the first 32 bytes and the
// hash list starts at 36.
constexpr size_t kHeaderLength = 36;        // magic, nonce, length, hash flag and length, crc
constexpr size_t kRecordHeadLength = 16;    // offset, length, crc of both
constexpr size_t kCopyBlock = 1 << 20;
constexpr size_t kGatherBytes = 4 << 20;  // records written at once

// The low half goes first; LoadU64 relies on that order.
void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, uint32_t(v));
  StoreU32(p + 4, uint32_t(v >> 32));
}

uint64_t LoadU64(const uint8_t* p) { return uint64_t(LoadU32(p)) | uint64_t(LoadU32(p + 4)) << 32; }

// Checksums start from the journal's nonce, so records of an older journal
// at the same place never pass for this one's.
uint32_t Checksum(uint64_t nonce, const uint8_t* bytes, size_t count) {
  // The CRC runs over the nonce and carries on into the bytes. RecordBytesIntact repeats this
  // seeding to check a record block by block, so the two must stay alike.
  uint8_t seed[8];
  StoreU64(seed, nonce);
  return Crc32(Crc32(0, seed, 8), bytes, count);
}

// For cleaning up after a failure, whose error is the one to report.
void RemoveQuietly(TFileSystem& fs, const std::string& path) {
  try {
    fs.Remove(path);
  } catch (const std::exception&) {
  }
}

}  // namespace

std::string JournalPathOf(const std::string& archivePath) { return archivePath + "-journal"; }

// ---------------------------------------------------------------------------
// Writing

TJournalWriter::TJournalWriter(TFileSystem& fs, const std::string& archivePath, uint64_t oldLength,
                               const THashListState& oldHashList)
    : fs_(fs), path_(JournalPathOf(archivePath)), nonce_(RandomU64()) {
  // Opening empties whatever is at this path, so a pending journal must be played back before a
  // writer is made for the same archive.
  file_ = fs.Open(path_, TOpenMode::CreateTruncate);
  std::vector<uint8_t> head(kHeaderLength + oldHashList.Bytes.size() + 4);
  std::memcpy(head.data(), kMagic, 8);
  StoreU64(&head[8], nonce_);
  StoreU64(&head[16], oldLength);
  // The flag is kept apart from the length because an empty list and a missing one both have zero
  // bytes, yet playback writes a file for one and removes it for the other.
  StoreU32(&head[24], oldHashList.Exists ? 1 : 0);
  StoreU32(&head[28], uint32_t(oldHashList.Bytes.size()));
  StoreU32(&head[32], Checksum(nonce_, head.data(), 32));
  if (!oldHashList.Bytes.empty())
    std::memcpy(&head[kHeaderLength], oldHashList.Bytes.data(), oldHashList.Bytes.size());
  StoreU32(&head[kHeaderLength + oldHashList.Bytes.size()],
           Checksum(nonce_, oldHashList.Bytes.data(), oldHashList.Bytes.size()));
  try {
    file_->WriteAt(0, head.data(), head.size());
    end_ = head.size();
    // Both syncs are needed: the first keeps the contents, the second the name. Without the name,
    // a crash could leave a changed archive with no journal to find.
    file_->Sync();
    fs_.SyncFolder(FolderOf(path_));
  } catch (const std::exception&) {
    // The archive hasn't changed yet: a journal that isn't whole only misleads.
    file_.reset();
    RemoveQuietly(fs_, path_);  // else the next open finds it torn and removes it
    throw;
  }
}

// Records gather in memory and go out together, so many small ones cost
// few writes; Sync writes what is gathered before making it durable.
void TJournalWriter::Append(uint64_t offset, const uint8_t* bytes, size_t count) {
  const size_t at = pending_.size();
  pending_.resize(at + kRecordHeadLength + count + 4);
  // Taken after the resize, which may move the buffer.
  uint8_t* record = pending_.data() + at;
  StoreU64(&record[0], offset);
  StoreU32(&record[8], uint32_t(count));
  // The head has its own checksum so a reader can trust the length before using it to find the end
  // of the record.
  StoreU32(&record[12], Checksum(nonce_, record, 12));
  std::memcpy(&record[kRecordHeadLength], bytes, count);
  StoreU32(&record[kRecordHeadLength + count], Checksum(nonce_, bytes, count));
  unsynced_ = true;
  if (pending_.size() >= kGatherBytes) WritePending();
}

void TJournalWriter::WritePending() {
  if (pending_.empty()) return;
  // Both end_ and pending_ change only after the write returns, so after a failure the same
  // records would go to the same place again.
  file_->WriteAt(end_, pending_.data(), pending_.size());
  end_ += pending_.size();
  pending_.clear();
}

void TJournalWriter::Sync() {
  // Testing pending_ instead would miss records that Append has already written out but that
  // aren't durable yet.
  if (!unsynced_) return;
  WritePending();
  file_->Sync();
  unsynced_ = false;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Reads exactly count bytes at offset; false when the journal ends first.
bool ReadExactly(TFileHandle& f, uint64_t offset, uint8_t* out, size_t count) {
  return f.ReadAt(offset, out, count) == count;
}

bool RecordBytesIntact(TFileHandle& f, uint64_t nonce, uint64_t position, uint32_t length,
                       uint32_t expected) {
  uint8_t seed[8];
  StoreU64(seed, nonce);
  uint32_t crc = Crc32(0, seed, 8);
  // Reading by blocks keeps memory at 1 MiB however long the record is: 2.5 MiB takes reads of 1,
  // 1 and 0.5 MiB. A zero length skips the loop and compares the seeded CRC alone.
  std::vector<uint8_t> block(std::min<size_t>(kCopyBlock, std::max<uint32_t>(length, 1)));
  for (uint64_t done = 0; done < length;) {
    size_t n = size_t(std::min<uint64_t>(block.size(), length - done));
    if (!ReadExactly(f, position + done, block.data(), n)) return false;
    crc = Crc32(crc, block.data(), n);
    done += n;
  }
  return crc == expected;
}

}  // namespace

std::optional<TJournalContents> ReadJournal(TFileSystem& fs, const std::string& path) {
  if (fs.Kind(path) != TDiskKind::File) return std::nullopt;
  std::unique_ptr<TFileHandle> f;
  try {
    f = fs.Open(path, TOpenMode::ReadOnly);
  } catch (const EVFSIoError&) {
    return std::nullopt;
  }
  const uint64_t size = f->Size();
  uint8_t head[kHeaderLength];
  if (!ReadExactly(*f, 0, head, sizeof head) || std::memcmp(head, kMagic, 8) != 0) return std::nullopt;
  const uint64_t nonce = LoadU64(&head[8]);
  // The nonce lies within the 32 bytes checked, so damage to it fails here too.
  if (Checksum(nonce, head, 32) != LoadU32(&head[32])) return std::nullopt;
  TJournalContents c;
  c.OldLength = LoadU64(&head[16]);
  c.OldHashList.Exists = LoadU32(&head[24]) != 0;
  const uint32_t hashLength = LoadU32(&head[28]);
  // Checked before the resize, so a length the file can't hold never sizes a buffer; the sum is
  // 64-bit and can't wrap.
  if (kHeaderLength + uint64_t(hashLength) + 4 > size) return std::nullopt;
  c.OldHashList.Bytes.resize(hashLength);
  uint8_t crc[4];
  if (!ReadExactly(*f, kHeaderLength, c.OldHashList.Bytes.data(), hashLength) ||
      !ReadExactly(*f, kHeaderLength + hashLength, crc, 4) ||
      Checksum(nonce, c.OldHashList.Bytes.data(), hashLength) != LoadU32(crc))
    return std::nullopt;

  uint64_t position = kHeaderLength + hashLength + 4;
  // The shortest record takes 20 bytes; a smaller remainder can't be one.
  while (position + kRecordHeadLength + 4 <= size) {
    uint8_t rh[kRecordHeadLength];
    // A bad record ends the loop but keeps those before it, which still have to be played back.
    if (!ReadExactly(*f, position, rh, sizeof rh) || Checksum(nonce, rh, 12) != LoadU32(&rh[12])) break;
    TJournalRecord r{LoadU64(&rh[0]), LoadU32(&rh[8]), position + kRecordHeadLength};
    if (r.JournalPosition + r.Length + 4 > size) break;
    if (!ReadExactly(*f, r.JournalPosition + r.Length, crc, 4) ||
        !RecordBytesIntact(*f, nonce, r.JournalPosition, r.Length, LoadU32(crc)))
      break;
    c.Records.push_back(r);
    // A record at 140 with 64 saved bytes has them at 156, their checksum at 220 and the next
    // record at 224.
    position = r.JournalPosition + r.Length + 4;
  }
  return c;
}

// ---------------------------------------------------------------------------
// Hash lists

THashListState ReadHashListState(TFileSystem& fs, const std::string& hashListPath) {
  THashListState s;
  TDiskKind kind = fs.Kind(hashListPath);
  if (kind == TDiskKind::Missing) return s;
  if (kind == TDiskKind::Directory)
    throw EVFSError(hashListPath + " is a folder, so the archive's hash list can't be kept there");
  auto f = fs.Open(hashListPath, TOpenMode::ReadOnly);
  s.Exists = true;
  s.Bytes.resize(size_t(std::min<uint64_t>(f->Size(), 0xFFFFFFF0ull)));
  // Trims the buffer to what was really read.
  s.Bytes.resize(f->ReadAt(0, s.Bytes.data(), s.Bytes.size()));
  return s;
}

void ReplaceHashList(TFileSystem& fs, const std::string& hashListPath, const THashListState& state) {
  if (!state.Exists) {
    if (!fs.Remove(hashListPath)) throw EVFSIoError("Can't remove " + hashListPath);
  } else {
    const std::string temporary = hashListPath + ".tmp";
    try {
      auto f = fs.Open(temporary, TOpenMode::CreateTruncate);
      if (!state.Bytes.empty()) f->WriteAt(0, state.Bytes.data(), state.Bytes.size());
      // Synced before the rename, so the final name never stands for a list that is only partly on
      // disk. Until the rename the old list stays as it was.
      f->Sync();
    } catch (const std::exception&) {
      RemoveQuietly(fs, temporary);  // a full disk must not keep a half list
      throw;
    }
    fs.Rename(temporary, hashListPath);
  }
  fs.SyncFolder(FolderOf(hashListPath));
}

// ---------------------------------------------------------------------------
// Playing back

bool PlayBackJournal(TFileSystem& fs, TFileHandle& archive, const std::string& archivePath) {
  const std::string path = JournalPathOf(archivePath);
  if (fs.Kind(path) == TDiskKind::Missing) return false;
  std::optional<TJournalContents> c = ReadJournal(fs, path);
  // Records hold plain bytes for fixed offsets, so playing them twice gives the same archive. A
  // crash anywhere before the journal is removed is therefore met by starting over.
  if (c) {
    auto journal = fs.Open(path, TOpenMode::ReadOnly);
    std::vector<uint8_t> block;
    for (const TJournalRecord& r : c->Records) {
      block.resize(r.Length);
      if (!ReadExactly(*journal, r.JournalPosition, block.data(), r.Length))
        throw EVFSIoError("Can't read " + path);
      archive.WriteAt(r.Offset, block.data(), r.Length);
    }
    // Cuts off what the change added: an archive of 1000 bytes that grew to 5000 goes back to
    // 1000.
    if (archive.Size() != c->OldLength) archive.Truncate(c->OldLength);
    archive.Sync();
    const std::string hashList = HashFileNameOf(archivePath);
    // If both names were the same, restoring the list would replace or remove the archive itself.
    // A folder at that name is passed over because ReadHashListState throws on one, which would
    // keep the journal from being removed.
    if (hashList != archivePath && fs.Kind(hashList) != TDiskKind::Directory &&
        !(ReadHashListState(fs, hashList) == c->OldHashList))
      ReplaceHashList(fs, hashList, c->OldHashList);
  }
  // Reached for a torn journal as well. After a playback it must follow the syncs above, since the
  // saved bytes have no other copy.
  if (!fs.Remove(path)) throw EVFSIoError("Can't remove " + path);
  fs.SyncFolder(FolderOf(path));
  return c.has_value();
}

// ---------------------------------------------------------------------------
// The view through a pending journal

namespace {

// Overlays the saved ranges on the current archive in memory. Locks and stamps still go to the
// real file.
class TJournalView final : public TFileHandle {
 public:
  TJournalView(std::unique_ptr<TFileHandle> archive, std::unique_ptr<TFileHandle> journal,
               TJournalContents contents)
      : TFileHandle(archive->Path()),
        archive_(std::move(archive)),
        journal_(std::move(journal)),
        c_(std::move(contents)) {
    // ReadAt searches by offset and needs this order, while the journal holds records in the order
    // they were appended.
    std::sort(c_.Records.begin(), c_.Records.end(),
              [](const TJournalRecord& a, const TJournalRecord& b) { return a.Offset < b.Offset; });
  }

  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    if (offset >= c_.OldLength) return 0;
    count = size_t(std::min<uint64_t>(count, c_.OldLength - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    // The current bytes fill the whole range first, then saved ones replace them where a record
    // applies.
    size_t got = ReadAtZeroFill(*archive_, offset, out, count);
    (void)got;
    // Saved ranges never overlap; the first that could reach offset starts
    // at or before it.
    auto it = std::upper_bound(c_.Records.begin(), c_.Records.end(), offset,
                               [](uint64_t o, const TJournalRecord& r) { return o < r.Offset; });
    // With records at 0, 64 and 256 and a read at 100, the search lands on 256 and this steps back
    // to 64, which may end before 100; the from >= to test then skips it.
    if (it != c_.Records.begin()) --it;
    for (; it != c_.Records.end() && it->Offset < offset + count; ++it) {
      // Reading 100 bytes at 100 over a record of 20 at 150 gives 150 to 170, copied to out + 50.
      uint64_t from = std::max(offset, it->Offset);
      uint64_t to = std::min(offset + count, it->Offset + it->Length);
      if (from >= to) continue;
      ReadAtZeroFill(*journal_, it->JournalPosition + (from - it->Offset), out + (from - offset),
                     size_t(to - from));
    }
    return count;
  }
  void WriteAt(uint64_t, const void*, size_t) override {
    throw EVFSIoError("Can't write " + Path() + ": an interrupted change is waiting to be rolled back");
  }
  uint64_t Size() override { return c_.OldLength; }
  void Reserve(uint64_t) override {}
  void Sync() override {}
  bool TryLock(TLockKind kind) override { return archive_->TryLock(kind); }
  TFileStamp Stamp() override { return archive_->Stamp(); }

 private:
  std::unique_ptr<TFileHandle> archive_;
  std::unique_ptr<TFileHandle> journal_;
  TJournalContents c_;
};

}  // namespace

// The contents must have been read from this same journal, as their positions point into the file
// opened here.
std::unique_ptr<TFileHandle> MakeJournalView(std::unique_ptr<TFileHandle> archive, TFileSystem& fs,
                                             const std::string& journalPath, TJournalContents contents) {
  auto journal = fs.Open(journalPath, TOpenMode::ReadOnly);
  return std::make_unique<TJournalView>(std::move(archive), std::move(journal), std::move(contents));
}

}  // namespace vfs
