/*
 * Builds, stores, loads and compares the list of path hashes kept beside an archive. The tree
 * turns its live file nodes into records, SortedHashRecords orders them and merges equal hashes,
 * and SerializeHashRecords writes a count followed by 21-byte records. ParseHashRecords reads that
 * layout back for TVFSHashFile and CompairHashFiles. Hash 0 stands for an empty place, so neither
 * InsertHashRecord nor SortedHashRecords adds a record with it.
 */
#include "HashFile.h"

#include <algorithm>

#include "FileInterface.h"
#include "Journal.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

std::string ReplaceExt(const std::string& path, const std::string& extension) {
  size_t nameStart = path.find_last_of("\\:/");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  size_t dot = path.find_last_of('.');
  // A dot before the last separator belongs to a directory name: "a.b\c" becomes "a.b\c.ht", not
  // "a.ht".
  if (dot == std::string::npos || dot < nameStart) return path + extension;
  return path.substr(0, dot) + extension;
}

std::string HashFileNameOf(const std::string& archivePath) { return ReplaceExt(archivePath, ".ht"); }

// Cuts the entry name off the end of the path and joins the two again with "/" in place of the
// last backslash: "dir\sub\f.txt" gives "dir\sub/f.txt". An entry with no directory before it is
// keyed by its name alone.
std::string PathHashKey(const std::string& nodePath, const std::string& entryName) {
  std::string dir =
      entryName.size() <= nodePath.size() ? nodePath.substr(0, nodePath.size() - entryName.size()) : "";
  if (dir.size() < 2) return entryName;
  if (dir.back() == '\\') return dir.substr(0, dir.size() - 1) + "/" + entryName;
  return entryName;
}

uint32_t PathHash(const std::string& nodePath, const std::string& entryName) {
  uint32_t h = 0;
  // The arithmetic wraps modulo 2^32, and unsigned char keeps bytes from 0x80 up positive. "ab"
  // gives 97 * 65599 + 98 = 6363201.
  for (unsigned char b : PathHashKey(nodePath, entryName)) h = h * 65599u + b;
  return h;
}

// count must not exceed records.size(); places from count on may be empty ones with hash 0, and
// the binary search leaves them out.
void InsertHashRecord(std::vector<TVFSHashRecord>& records, const TVFSHashRecord& record,
                      uint32_t& count) {
  if (record.Hash == 0) return;  // 0 marks an empty place
  auto begin = records.begin(), end = records.begin() + count;
  auto at = std::lower_bound(begin, end, record.Hash,
                             [](const TVFSHashRecord& r, uint32_t h) { return r.Hash < h; });
  if (at != end && at->Hash == record.Hash) {
    // The record already there keeps its data, and the new one is dropped.
    at->Unique = 0;
    return;
  }
  records.insert(at, record);
  // The insertion moved the empty places up by one, so one is dropped from the end to keep the
  // vector's length.
  if (records.size() > count + 1 && records.back().Hash == 0) records.pop_back();
  ++count;
}

std::vector<TVFSHashRecord> SortedHashRecords(std::vector<TVFSHashRecord> inNodeOrder) {
  std::erase_if(inNodeOrder, [](const TVFSHashRecord& r) { return r.Hash == 0; });
  // The stable sort keeps node order among equal hashes, so the first node stands for all of them.
  // Hashes 7, 3, 7 become 3 with Unique 1 and 7 with Unique 0.
  std::stable_sort(inNodeOrder.begin(), inNodeOrder.end(),
                   [](const TVFSHashRecord& a, const TVFSHashRecord& b) { return a.Hash < b.Hash; });
  std::vector<TVFSHashRecord> out;
  out.reserve(inNodeOrder.size());
  for (size_t i = 0; i < inNodeOrder.size();) {
    size_t j = i + 1;
    while (j < inNodeOrder.size() && inNodeOrder[j].Hash == inNodeOrder[i].Hash) ++j;
    out.push_back(inNodeOrder[i]);
    out.back().Unique = j - i == 1 ? 1 : 0;
    i = j;
  }
  return out;
}

std::vector<uint8_t> SerializeHashRecords(const std::vector<TVFSHashRecord>& records) {
  std::vector<uint8_t> bytes(4 + HashRecordSize * records.size());
  StoreU32(bytes.data(), uint32_t(records.size()));
  uint8_t* p = bytes.data() + 4;
  for (const auto& r : records) {
    StoreU32(p, r.Hash);
    StoreU32(p + 4, r.Attribs);
    StoreU32(p + 8, r.Size);
    StoreU32(p + 12, r.UnCompSize);
    StoreU32(p + 16, r.FirstCluster);
    p[20] = r.Unique;
    p += HashRecordSize;
  }
  return bytes;
}

std::vector<TVFSHashRecord> ParseHashRecords(const uint8_t* data, size_t length,
                                             uint32_t* declaredCount) {
  std::vector<TVFSHashRecord> records;
  uint32_t count = length >= 4 ? LoadU32(data) : 0;
  if (declaredCount) *declaredCount = count;
  size_t fit = length >= 4 ? (length - 4) / HashRecordSize : 0;
  // Reads no more records than the bytes hold: 50 bytes that declare 5 records yield (50 - 4) / 21
  // = 2, while declaredCount still reports 5.
  size_t n = std::min<size_t>(count, fit);
  records.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = data + 4 + i * HashRecordSize;
    records[i] = {LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12), LoadU32(p + 16), p[20]};
  }
  return records;
}

namespace {

std::vector<uint8_t> ReadWholeFile(const std::string& path, TFileSystem& fs = TFileSystem::Current()) {
  auto file = fs.Open(path, TOpenMode::ReadOnly);
  uint64_t size = file->Size();
  std::vector<uint8_t> bytes(size_t(std::min<uint64_t>(size, 1ull << 32)));
  bytes.resize(file->ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace

THashListState TVFSTree::HashListState() const {
  std::vector<TVFSHashRecord> records;
  for (const auto& node : Nodes) {
    if (!node.IsLive() || !vfs::HasAttr(node.Entry->Attribs, vfaFile)) continue;
    const TVFSEntry& e = *node.Entry;
    // The 1 for Unique is provisional; SortedHashRecords sets the final value once it has seen all
    // the hashes.
    records.push_back({PathHash(node.Path, e.Name), e.Attribs, e.Size, e.UnCompSize, e.FirstCluster, 1});
  }
  THashListState state;
  state.Exists = !records.empty();
  if (state.Exists) state.Bytes = SerializeHashRecords(SortedHashRecords(std::move(records)));
  return state;
}

void TVFSTree::WriteHashFile() {
  ReplaceHashList(archive_->Fs(), HashFileNameOf(archive_->FileName), HashListState());
}

// Drops the old records first, so when there is no list file Records is empty and Loaded is false.
void TVFSHashFile::Load() {
  std::string name = HashFileNameOf(archive_->FileName);
  Records.clear();
  Loaded = false;
  if (archive_->Fs().Kind(name) != TDiskKind::File) return;
  std::vector<uint8_t> bytes = ReadWholeFile(name, archive_->Fs());
  Records = ParseHashRecords(bytes.data(), bytes.size(), nullptr);
  Loaded = true;
}

// Writes the records in the order they stand, without sorting, so code that changes Records has to
// keep them ordered by hash.
THashListState TVFSHashFile::State() const {
  THashListState state;
  state.Exists = !Records.empty();
  if (state.Exists) state.Bytes = SerializeHashRecords(Records);
  return state;
}

bool CompairHashFiles(const std::string& first, const std::string& second, uint32_t& matches) {
  std::vector<uint8_t> a = ReadWholeFile(first), b = ReadWholeFile(second);
  uint32_t countA = 0, countB = 0;
  std::vector<TVFSHashRecord> ra = ParseHashRecords(a.data(), a.size(), &countA);
  std::vector<TVFSHashRecord> rb = ParseHashRecords(b.data(), b.size(), &countB);
  if (countA != countB) VFS_ASSERT_FAIL("CompairHashFiles: X <> Count");
  matches = 0;
  for (size_t i = 0; i < std::min(ra.size(), rb.size()); ++i)
    if (ra[i].Hash == rb[i].Hash) ++matches;
  // Measured against the declared count, so two lists that declare 5 records but hold 3 don't
  // match. Only hashes are compared; sizes and attributes may differ.
  return matches == countA;
}

}  // namespace vfs
