// Moving an entry's stored bytes between memory, its cluster chain and disk.
#include <algorithm>
#include <cstring>

#include "ChainRuns.h"
#include "ChainWalk.h"
#include "Codepage1252.h"
#include "Extraction.h"
#include "FolderHandle.h"
#include "Geometry.h"
#include "SafePath.h"
#include "StoredFileReader.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

// Whatever ends the walk early (the end mark, a damaged link) ends the chain.
std::vector<uint32_t> TVFSFile::ChainOf(const TVFSEntry& entry) const {
  return WalkChain(Clusters, entry.FirstCluster, ClustersFor(entry.Size, Header.Cluster_Size)).Rows;
}

// A free row belongs to no chain, so the walk's last row goes when it is one.
std::vector<uint32_t> TVFSFile::WholeChain(uint32_t firstNumber) const {
  TChainWalk walk = WalkChain(Clusters, firstNumber);
  // ReplaceChain frees each row in this list and lowers Act_Num_Clusters for it, so a row that is
  // already free would be counted as freed twice.
  if (walk.End == TChainEnd::FreeRow) walk.Rows.pop_back();
  // A member of a local isn't moved implicitly on return; without std::move the row list would be
  // copied.
  return std::move(walk.Rows);
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Reads a chain's clusters in order; consecutive clusters go in one read.
void ReadChainBytes(TVFSFile& a, const std::vector<uint32_t>& chain, uint8_t* out, uint32_t size) {
  const uint32_t S = a.Header.Cluster_Size;
  uint64_t done = 0;
  size_t k = 0;
  while (k < chain.size() && done < size) {
    const size_t run = RunLengthAt(chain, k);
    // Capped by the bytes still wanted, so the padding of the last cluster isn't read. With
    // clusters of 4096 bytes, a size of 10000 and chain 5, 6, 9, the first read takes 8192 bytes
    // at cluster 5 and the second 1808 at cluster 9.
    uint64_t want = std::min<uint64_t>(uint64_t(run) * S, size - done);
    a.SeekCluster(chain[k]);
    a.ReadBytes(out + done, uint32_t(want));
    done += want;
    k += run;
  }
}

}  // namespace

std::unique_ptr<TVFSFileBuffer> TVFSFile::ReadFileData(const TVFSEntry& entry) {
  // An empty file gives a null buffer, although its chain has one cluster; callers must test for
  // null before reading.
  if (entry.Size == 0) return nullptr;
  // FirstCluster counts from 1, while the message names the cluster counting from 0.
  if (!IsClusterNumber(entry.FirstCluster))
    throw EVFSError(FileName + ": \"" + Cp1252ToUtf8(entry.Name) + "\" starts at cluster " +
                    std::to_string(uint32_t(entry.FirstCluster - 1)) +
                    ", outside the cluster table", ErrorKind::Damaged);
  // Tested before the buffer is allocated: a damaged Size could otherwise ask for up to 4 GiB.
  if (entry.Size > FileLength())
    throw EVFSError(FileName + ": \"" + Cp1252ToUtf8(entry.Name) + "\" claims " +
                    std::to_string(entry.Size) + " bytes, more than the archive holds", ErrorKind::Damaged);
  // Zero-filled because ChainOf may return fewer clusters than Size needs; the bytes past the
  // chain's end then read as zeros.
  std::vector<uint8_t> bytes(entry.Size, 0);
  ReadChainBytes(*this, ChainOf(entry), bytes.data(), entry.Size);
  return std::make_unique<TVFSFileBuffer>(std::move(bytes));
}

void TVFSFile::ReadFileContents(uint32_t nodeIndex,
                                const std::function<void(const uint8_t*, size_t)>& sink) {
  ReadStoredFile(*this, nodeIndex, sink);
}

void TVFSFile::ExtractFile(uint32_t nodeIndex, const std::string& destination) {
  // The destination is opened through TFileSystem::Current(), which need not be the file system
  // the archive was opened with.
  ExtractFileBelow(*this, nodeIndex, *TFileSystem::Current().OpenFolder(destination));
}

// ---------------------------------------------------------------------------
// Writing

std::vector<uint32_t> TVFSFile::AllocateChain(uint32_t needed) {
  // Tested before any row changes, which also guarantees that the loop below finds enough free
  // rows.
  if (FreeClusterCount() < needed)
    throw EVFSError(FileName + " is full: " + std::to_string(needed) + " clusters are needed, " +
                    std::to_string(FreeClusterCount()) + " are free", ErrorKind::ArchiveFull);
  std::vector<uint32_t> chain;
  chain.reserve(needed);
  // Picks rows in ascending order without marking them yet. With rows 2, 5 and 7 free and two
  // needed, the chain is 2, 5.
  uint32_t row = freeIndex_.Lowest();
  for (uint32_t k = 0; k < needed; ++k) {
    chain.push_back(row);
    row = freeIndex_.FirstFreeFrom(row + 1);
  }
  // The rows ascend, so the last one ends highest and one test covers the chain. It must come
  // before the first SetClusterRow, or a throw would leave rows taken.
  if (!chain.empty()) RequireWithinLimit(DataOffset + (uint64_t(chain.back()) + 1) * Header.Cluster_Size);
  // Next holds cluster numbers counted from 1, rows count from 0: for chain 2, 5, row 2 gets Next
  // 6 and row 5 gets ChainEnd.
  for (uint32_t k = 0; k < needed; ++k)
    SetClusterRow(chain[k], 1, k + 1 < needed ? chain[k + 1] + 1 : ChainEnd);
  Header.Act_Num_Clusters += needed;
  return chain;
}

// Freeing an ascending chain with no free cluster below its end and taking
// as many lowest free clusters gives the same chain back: a growing
// directory mostly keeps its clusters, and no row changes.
bool TVFSFile::KeepsChain(TVFSEntry& entry, uint32_t newSize, const std::vector<uint32_t>& wholeChain,
                          bool ascending) {
  // The cluster count must stay the same: with clusters of 4096 bytes, going from 5000 to 8000
  // bytes needs two either way.
  if (!ascending || wholeChain.empty() || ClustersFor(newSize, Header.Cluster_Size) != wholeChain.size())
    return false;
  // A free row below the chain's end would be taken by a fresh allocation. Chain 3, 4, 8 with row
  // 6 free would become 3, 4, 6, so it isn't kept; with row 9 as the lowest free one it is.
  if (freeIndex_.Lowest() != NotFound && freeIndex_.Lowest() < wholeChain.back()) return false;
  entry.Size = newSize;
  entry.Date = TodayDosDate();
  return true;
}

// Freeing such a chain and taking the lowest free clusters gives it back
// with the next free ones after it: only its last row and the new rows
// change. Where a full table could reach past the length an archive can
// have, ReplaceChain's own test of the limit decides instead.
std::vector<uint32_t> TVFSFile::GrowsChain(TVFSEntry& entry, uint32_t newSize,
                                           const std::vector<uint32_t>& wholeChain, bool ascending) {
  const uint32_t needed = ClustersFor(newSize, Header.Cluster_Size);
  if (!ascending || wholeChain.empty() || needed <= wholeChain.size()) return {};
  if (freeIndex_.Lowest() != NotFound && freeIndex_.Lowest() < wholeChain.back()) return {};
  // ReplaceChain has made sure of enough clusters before calling; this test serves callers that
  // come here directly.
  if (FreeClusterCount() < needed - wholeChain.size()) return {};
  // Measures the end of the whole table, so the limit test inside AllocateChain can't throw once
  // this has passed.
  if (DataOffset + uint64_t(Header.Num_Clusters) * Header.Cluster_Size > MaxArchiveLength) return {};
  std::vector<uint32_t> added = AllocateChain(needed - uint32_t(wholeChain.size()));
  // AllocateChain links the new rows among themselves; this joins them to the old end. Chain 2, 3
  // growing by rows 5 and 9 gives row 3 the Next 6.
  SetClusterRow(wholeChain.back(), 1, added.front() + 1);
  entry.Size = newSize;
  entry.Date = TodayDosDate();
  std::vector<uint32_t> rows = added;
  rows.push_back(wholeChain.back());
  WriteClusterRowList(std::move(rows));
  return added;
}

std::vector<uint32_t> TVFSFile::ReplaceChain(TVFSEntry& entry, uint32_t newSize,
                                             const std::vector<uint32_t>* wholeChain) {
  std::vector<uint32_t> old = wholeChain ? *wholeChain : WholeChain(entry.FirstCluster);
  uint32_t needed = ClustersFor(newSize, Header.Cluster_Size);
  const bool ascending = std::is_sorted(old.begin(), old.end());
  if (KeepsChain(entry, newSize, old, ascending)) return old;
  // The old clusters count as available since they are freed first: with 2 free and an old chain
  // of 3, a need of 5 still fits.
  if (FreeClusterCount() + old.size() < needed)
    throw EVFSError(FileName + " is full: " + std::to_string(needed) + " clusters are needed, " +
                    std::to_string(FreeClusterCount() + old.size()) + " are free", ErrorKind::ArchiveFull);
  if (std::vector<uint32_t> added = GrowsChain(entry, newSize, old, ascending);
      !added.empty()) {
    old.insert(old.end(), added.begin(), added.end());
    return old;
  }
  // Freed clusters only lower where the new chain lies.
  if (uint64_t end = EndOfLowestFree(needed)) RequireWithinLimit(end);
  std::vector<std::pair<uint32_t, TVFSClusterEntry>> before;
  before.reserve(old.size());
  for (uint32_t row : old) {
    // The row must be copied before it is cleared, since the comparison below needs its former
    // contents.
    before.emplace_back(row, Clusters[row]);
    SetClusterRow(row, 0, 0);
    // AllocateChain adds the new count back, so replacing 3 clusters by 5 raises Act_Num_Clusters
    // by 2.
    --Header.Act_Num_Clusters;
  }
  std::vector<uint32_t> chain = AllocateChain(needed);
  entry.FirstCluster = chain[0] + 1;
  entry.Size = newSize;
  entry.Date = TodayDosDate();
  // Only rows whose bytes end up different from before are written.
  std::sort(before.begin(), before.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  // A row missing from before was free until now, so an empty entry stands for its former
  // contents. The binary search relies on the sort above.
  auto priorOf = [&](uint32_t row) {
    auto it = std::lower_bound(before.begin(), before.end(), row,
                               [](const auto& x, uint32_t r) { return x.first < r; });
    return it != before.end() && it->first == row ? it->second : TVFSClusterEntry{};
  };
  std::vector<uint32_t> toWrite;
  auto consider = [&](uint32_t row) {
    TVFSClusterEntry prior = priorOf(row);
    if (prior.Used != Clusters[row].Used || prior.Next != Clusters[row].Next) toWrite.push_back(row);
  };
  // The new chain covers rows that were taken or relinked, the old one those that were freed and
  // not taken again.
  for (uint32_t row : chain) consider(row);
  for (uint32_t row : old) consider(row);
  WriteClusterRowList(std::move(toWrite));
  return chain;
}

void TVFSFile::WriteChainClusters(const std::vector<uint32_t>& chain, const uint8_t* data,
                                  uint32_t length, const std::vector<bool>& skip) {
  const uint32_t S = Header.Cluster_Size;
  uint64_t highestEnd = 0;
  // A chain need not ascend, so its last cluster may not end highest. The limit is tested before
  // the first byte is written.
  for (uint32_t c : chain) highestEnd = std::max(highestEnd, DataOffset + (uint64_t(c) + 1) * S);
  RequireWithinLimit(highestEnd);
  Handle->Reserve(highestEnd);
  std::vector<uint8_t> tail;
  size_t k = 0;
  while (k < chain.size()) {
    // skip may be shorter than the chain, or empty; clusters past its end are written.
    if (k < skip.size() && skip[k]) {
      ++k;
      continue;
    }
    size_t run = 1;
    while (k + run < chain.size() && chain[k + run] == chain[k] + run &&
           !(k + run < skip.size() && skip[k + run]))
      ++run;
    // The offset into data follows the place in the chain, not the cluster number, so skipped
    // clusters still count.
    uint64_t begin = uint64_t(k) * S;
    uint64_t span = uint64_t(run) * S;
    // With clusters of 4096 bytes, length 10000 and chain 5, 6, 9, the last run has 1808 bytes of
    // data and gets 2288 zeros. For length 0 this is 0 and data isn't touched, so it may be null.
    uint64_t have = begin < length ? std::min<uint64_t>(span, length - begin) : 0;
    SeekCluster(chain[k]);
    if (have > 0) WriteBytes(data + begin, have);
    if (have < span) WriteZeros(span - have);
    k += run;
  }
}

void TVFSFile::WriteFile(TVFSEntry& entry, const uint8_t* bytes, uint32_t length) {
  if (length == 0 && bytes != nullptr)
    VFS_ASSERT_FAIL("WriteFile: Error Buffer is Assigned but size is 0");
  // Takes a new chain without freeing one the entry had. Even length 0 takes a cluster, so
  // chain[0] below exists.
  std::vector<uint32_t> chain = AllocateChain(ClustersFor(length, Header.Cluster_Size));
  entry.FirstCluster = chain[0] + 1;
  entry.Size = length;
  entry.Date = TodayDosDate();
  WriteClusterRowList(chain);
  WriteChainClusters(chain, bytes, length, {});
}

void TVFSFile::RewriteFile(TVFSEntry& entry, const uint8_t* bytes, uint32_t length) {
  entry.Date = TodayDosDate();
  // The copy carries the new length so that ChainOf walks as many clusters as it needs; in the
  // entry itself only Date changes. Nothing is allocated, so the chain must already be long enough
  // for length.
  TVFSEntry shape = entry;
  shape.Size = length;
  WriteChainClusters(ChainOf(shape), bytes, length, {});
}

// ---------------------------------------------------------------------------
// Damage found while opening

void TVFSFile::ValidateChainOf(uint32_t node, std::vector<uint32_t>& owner, uint64_t fileLength) {
  const TVFSEntry& e = *Tree->Node(node).Entry;
  const uint32_t C = Header.Num_Clusters;
  const uint32_t S = Header.Cluster_Size;
  if (!IsClusterNumber(e.FirstCluster)) {
    MarkDamaged(node, "its first cluster " + std::to_string(e.FirstCluster) +
                          " is outside the cluster table (1.." + std::to_string(C) + ")");
    return;
  }
  const uint32_t needed = ClustersFor(e.Size, S);
  // owner is shared by the calls for all nodes checked together: the walk claims rows for this
  // node there and stops at one already claimed. It isn't limited to needed, so clusters beyond
  // the size are claimed too.
  const TChainWalk walk = WalkChain(Clusters, e.FirstCluster, UINT32_MAX, {&owner, node});
  // Damage is reported where the chain first shows it, so missing data
  // comes before anything about the clusters after it, which stay unclaimed.
  for (uint32_t k = 0; k < std::min<size_t>(needed, walk.Rows.size()); ++k) {
    const uint32_t row = walk.Rows[k];
    // The file may end inside the last cluster as long as the data is there: for 10000 bytes in
    // clusters of 4096, the third needs 1808. An empty file needs none.
    uint64_t bytesHere = e.Size == 0 ? 0 : std::min<uint64_t>(S, uint64_t(e.Size) - uint64_t(k) * S);
    if (DataOffset + uint64_t(row) * S + bytesHere > fileLength) {
      // Released so that another entry using these clusters isn't reported as sharing them with
      // this one.
      for (size_t j = k + 1; j < walk.Rows.size(); ++j) owner[walk.Rows[j]] = NotFound;
      MarkDamaged(node, "its data in cluster " + std::to_string(row + 1) + " lies beyond the end of the file");
      return;
    }
  }
  switch (walk.End) {
    case TChainEnd::EndMark:
    case TChainEnd::TooLong:
      break;
    case TChainEnd::FreeRow:
    case TChainEnd::Outside:
      MarkDamaged(node, "cluster " + std::to_string(walk.Rows.back() + 1) + " links to " +
                            std::to_string(walk.Link) + ", outside 1.." + std::to_string(C));
      return;
    case TChainEnd::Revisited:
      // A row claimed earlier in this same walk is a loop; one claimed by another node damages
      // both, including the one that was checked before.
      if (walk.Loop) {
        MarkDamaged(node, "its chain loops back to cluster " + std::to_string(walk.Link));
      } else {
        MarkDamaged(node, "it shares cluster " + std::to_string(walk.Link) + " with \"" +
                              ShownArchivePath(Tree->Node(walk.Owner).Path) + "\"");
        MarkDamaged(walk.Owner, "it shares cluster " + std::to_string(walk.Link) + " with \"" +
                                    ShownArchivePath(Tree->Node(node).Path) + "\"");
      }
      return;
  }
  // Only a chain that is too short counts as damage: 10000 bytes in clusters of 4096 need 3, so 2
  // are reported and 4 are accepted.
  if (walk.Rows.size() < needed)
    MarkDamaged(node, "its chain has " + std::to_string(walk.Rows.size()) + " clusters but its size of " +
                          std::to_string(e.Size) + " bytes needs " + std::to_string(needed));
}

}  // namespace vfs
