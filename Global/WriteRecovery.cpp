// Bringing the archive file back in line with memory after a failed write.
//
// Every routine changes memory first and the file after, so when a write
// fails, memory holds the request's state up to the failed step while the
// file lags behind. Entries whose chains memory can't vouch for (the one
// being stored when the write failed) are dropped, and the tables and every
// directory's data are written again from memory.
#include <algorithm>

#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

namespace {

// True when the entry's chain in memory is whole and claims no cluster
// another entry already claimed.
bool ClaimChain(const TVFSFile& a, const TVFSEntry& e, std::vector<bool>& claimed,
                std::vector<uint32_t>& rows) {
  rows.clear();
  uint32_t number = e.FirstCluster;
  const auto& table = a.ClusterRows();
  while (a.IsClusterNumber(number) && rows.size() < a.Header.Num_Clusters) {
    uint32_t row = number - 1;
    if (table[row].Next == 0 || claimed[row]) return false;
    rows.push_back(row);
    if (table[row].Next == ChainEnd) break;
    number = table[row].Next;
  }
  if (rows.empty() || table[rows.back()].Next != ChainEnd) return false;
  if (rows.size() < TVFSFile::ClustersFor(e.Size, a.Header.Cluster_Size)) return false;
  for (uint32_t r : rows) claimed[r] = true;
  return true;
}

}  // namespace

void TVFSFile::RecoverAfterWriteFailure() {
  if (!Handle || readOnly_) return;
  TVFSTree& tree = *Tree;
  const uint32_t C = Header.Num_Clusters;
  std::vector<bool> claimed(C, false);
  std::vector<uint32_t> rows;

  // Drop nodes whose chains are unsound, with everything below them.
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive() || ClaimChain(*this, *n.Entry, claimed, rows)) continue;
    tree.ForgetSubtree(i);
  }
  // Directories' data may have changed length: fit each chain to it.
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive() || !HasAttr(n.Entry->Attribs, vfaDirectory)) continue;
    uint32_t size = uint32_t(tree.ChildCount(i) * EntryRecordSize);
    std::vector<uint32_t> chain = WholeChain(n.Entry->FirstCluster);
    uint32_t needed = ClustersFor(size, Header.Cluster_Size);
    while (chain.size() > needed) {
      SetClusterRow(chain.back(), 0, 0);
      chain.pop_back();
      SetClusterRow(chain.back(), 1, ChainEnd);
    }
    while (chain.size() < needed) {
      uint32_t row = FindFreeCluster(false);
      if (row == NotFound) throw EVFSError(FileName + " is full and can't be repaired");
      SetClusterRow(chain.back(), 1, row + 1);
      SetClusterRow(row, 1, ChainEnd);
      chain.push_back(row);
    }
    n.Entry->Size = size;
  }
  // Used rows that no entry reaches go back to the free pool.
  std::fill(claimed.begin(), claimed.end(), false);
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive()) ClaimChain(*this, *tree.Node(i).Entry, claimed, rows);
  uint32_t used = 0;
  for (uint32_t r = 0; r < C; ++r) {
    if (!claimed[r] && Clusters[r].Next != 0) SetClusterRow(r, 0, 0);
    if (Clusters[r].Next != 0) ++used;
  }
  Header.Act_Num_Clusters = used;

  // Write it all out again.
  constexpr uint32_t kBlock = 65536;
  for (uint32_t first = 0; first < C; first += kBlock) WriteClusterRows(first, std::min(kBlock, C - first));
  for (uint32_t slot = 0; slot < Entries.size(); ++slot) WriteRootRow(slot);
  tree.ForgetDirectoryData();
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive() || !HasAttr(n.Entry->Attribs, vfaDirectory)) continue;
    std::vector<uint8_t> data = tree.BuildDirData(i);
    WriteChainClusters(ChainOf(*n.Entry), data.data(), uint32_t(data.size()), {});
  }
  WriteHeader(false);
}

}  // namespace vfs
