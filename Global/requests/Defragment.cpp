/*
 * Rearranges clusters so that chains lie in consecutive positions, one file after another in tree
 * order. DoDefragment works by swaps: BuildOwnerMap notes who holds each position, DefragNode
 * follows a chain, and MoveCluster exchanges two positions and repairs the links that lead to
 * them. DefragmentArchive makes the same loop check but hands a plan to TDefragMover instead.
 * Links count from 1 while rows and map positions count from 0, hence the + 1 and - 1 throughout.
 */
#include "Defragment.h"

#include <algorithm>
#include <string>

#include "ChainWalk.h"
#include "DefragmentMove.h"
#include "PrefixDigest.h"
#include "Codepage1252.h"
#include "FileInterface.h"
#include "SafePath.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

TDefragmenter::TDefragmenter(TVFSFile& archive, TDataSwap swapData)
    : a_(archive), swapData_(std::move(swapData)) {}

// Every chain must end: a loop of any length would make the placing walk
// forever, so the request is refused before the first move.
void TDefragmenter::RefuseLoops() const {
  const TVFSTree& tree = *a_.Tree;
  std::vector<uint32_t> seenBy(a_.Header.Num_Clusters, NotFound);
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive()) continue;
    // A cluster shared with an earlier chain ends the walk: open reports
    // that as damage.
    TChainWalk walk = WalkChain(a_.ClusterRows(), n.Entry->FirstCluster, UINT32_MAX, {&seenBy, i});
    if (walk.End == TChainEnd::Revisited && walk.Loop)
      throw EVFSError(a_.FileName + ": the chain of \"" + ShownArchivePath(n.Path) + "\" loops at cluster " +
                      std::to_string(walk.Link - 1) + "; the archive can't be defragmented", ErrorKind::Damaged);
  }
}

// Records for each row of a chain its node and the row before it. A chain through rows 4, 9 and 2
// gives 9 the predecessor 4 and 2 the predecessor 9, while 4, as the head, keeps NotFound.
void TDefragmenter::BuildOwnerMap() {
  owner_.assign(a_.Header.Num_Clusters, NotFound);
  predecessor_.assign(a_.Header.Num_Clusters, NotFound);
  const TVFSTree& tree = *a_.Tree;
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive()) continue;
    TChainWalk walk = WalkChain(a_.ClusterRows(), n.Entry->FirstCluster, UINT32_MAX, {&owner_, i});
    uint32_t prev = NotFound;
    for (uint32_t row : walk.Rows) {
      predecessor_[row] = prev;
      prev = row;
    }
  }
}

void TDefragmenter::FindClusterOwner(uint32_t position, uint32_t& owner, uint32_t& predecessor) const {
  owner = owner_[position];
  predecessor = owner == NotFound ? NotFound : predecessor_[position];
  // Links count from 1, so a Next of position + 1 names the cluster itself.
  if (owner != NotFound && a_.ClusterRows()[position].Next == position + 1)
    VFS_ASSERT_FAIL("ERROR: Cluster " + std::to_string(position) + " Is looped in on its self");
}

void TDefragmenter::SwapData(uint32_t a, uint32_t b, bool aHoldsData, bool bHoldsData) {
  if (swapData_) return swapData_(a, b, aHoldsData, bHoldsData);
  const uint32_t S = a_.Header.Cluster_Size;
  // The data goes across in bounded pieces, whatever the cluster size.
  const uint64_t baseA = a_.DataOffset + uint64_t(a) * S, baseB = a_.DataOffset + uint64_t(b) * S;
  constexpr uint32_t kPiece = 1u << 20;
  std::vector<uint8_t> dataA(std::min(S, kPiece)), dataB(std::min(S, kPiece));
  // Both pieces are read before either is written, since each write covers the other's source. A
  // side without data goes across as zeros. A cluster of 2.5 MiB takes three rounds: 1, 1 and 0.5
  // MiB.
  for (uint32_t offset = 0; offset < S; offset += kPiece) {
    uint32_t n = std::min(kPiece, S - offset);
    std::fill_n(dataA.begin(), n, 0);
    std::fill_n(dataB.begin(), n, 0);
    if (aHoldsData) ReadAtZeroFill(a_.File(), baseA + offset, dataA.data(), n);
    if (bHoldsData) ReadAtZeroFill(a_.File(), baseB + offset, dataB.data(), n);
    a_.Seek(baseA + offset);
    a_.WriteBytes(dataB.data(), n);
    a_.Seek(baseB + offset);
    a_.WriteBytes(dataA.data(), n);
  }
}

// Exchanges the rows, data and map entries of two positions but not the links that lead to them,
// which MoveCluster must correct afterwards.
void TDefragmenter::SwapClusters(uint32_t a, uint32_t b) {
  ++a_.LayoutEpoch;
  const TVFSClusterEntry rowA = a_.ClusterRows()[a], rowB = a_.ClusterRows()[b];
  a_.SetClusterRow(a, rowB.Used, rowB.Next);
  a_.SetClusterRow(b, rowA.Used, rowA.Next);
  a_.WriteClusterRows(a, 1);
  a_.WriteClusterRows(b, 1);
  a_.RequireWithinLimit(a_.DataOffset + (uint64_t(std::max(a, b)) + 1) * a_.Header.Cluster_Size);
  SwapData(a, b, rowA.Next != 0, rowB.Next != 0);
  // The map follows the contents.
  std::swap(owner_[a], owner_[b]);
  std::swap(predecessor_[a], predecessor_[b]);
  // The cluster that follows a moved one in its chain still has the old position as predecessor,
  // so the map is corrected there. The owner check passes over a link into a cluster the map gives
  // to another node.
  for (uint32_t moved : {a, b}) {
    uint32_t next = a_.ClusterRows()[moved].Next;
    if (owner_[moved] != NotFound && a_.IsClusterNumber(next) && owner_[next - 1] == owner_[moved])
      predecessor_[next - 1] = moved;
  }
}

void TDefragmenter::WriteOwnerEntry(uint32_t node) {
  if (a_.Tree->Node(node).Parent == -1)
    a_.Tree->WriteRootEntry(node);
  else
    a_.Tree->UpdateParentDir(node);
}

void TDefragmenter::MoveCluster(uint32_t x, uint32_t y) {
  uint32_t ox, px, oy, py;
  FindClusterOwner(x, ox, px);
  FindClusterOwner(y, oy, py);
  // Two clusters of one chain can't be swapped directly. If row 8 links to row 3, its Next is 4,
  // and a swap would carry that 4 into row 3, linking it to itself. So y's contents first go to a
  // free cluster, and y is then looked up again as unowned. This needs at least one free cluster.
  if (ox == oy) {
    uint32_t c = a_.FindFreeCluster(false);
    if (c == NotFound) VFS_ASSERT_FAIL("Error FFC = Cardinal(-1)");
    MoveCluster(y, c);
    FindClusterOwner(y, oy, py);
  }
  SwapClusters(x, y);
  // Both links are corrected in memory before either is written back: the
  // first write may rewrite a directory whose chain runs through x or y.
  TVFSTree& tree = *a_.Tree;
  // Points whatever led to the old position at the new one: the preceding row or, for the head of
  // a chain, the owner's FirstCluster. An unowned position has neither, and nothing changes.
  auto relink = [&](uint32_t pred, uint32_t owner, uint32_t newPosition) {
    if (pred != NotFound) {
      a_.SetClusterRow(pred, a_.ClusterRows()[pred].Used, newPosition + 1);
      predecessor_[newPosition] = pred;
    } else if (owner != NotFound) {
      tree.Nodes[owner].Entry->FirstCluster = newPosition + 1;
    }
  };
  relink(px, ox, y);
  relink(py, oy, x);
  auto writeBack = [&](uint32_t pred, uint32_t owner) {
    if (pred != NotFound)
      a_.WriteClusterRows(pred, 1);
    else if (owner != NotFound)
      WriteOwnerEntry(owner);
  };
  writeBack(px, ox);
  writeBack(py, oy);
}

// Places one chain right behind lastPlaced, where -1 means nothing is placed yet. With lastPlaced
// at 4, a chain of three clusters ends up in rows 5, 6 and 7. An entry without a valid first
// cluster takes no room.
void TDefragmenter::DefragNode(uint32_t node, int64_t& lastPlaced) {
  uint32_t t = lastPlaced == -1 ? 0 : uint32_t(lastPlaced + 1);
  const TVFSEntry& e = *a_.Tree->Node(node).Entry;
  if (!a_.IsClusterNumber(e.FirstCluster)) return;
  if (e.FirstCluster - 1 != t) MoveCluster(e.FirstCluster - 1, t);
  lastPlaced = t;
  placed_.push_back({node, t, 1});
  uint32_t k = t + 1;
  uint32_t next = a_.ClusterRows()[t].Next;
  while (next != ChainEnd && a_.IsClusterNumber(next)) {
    uint32_t c = next - 1;
    if (c != k) {
      MoveCluster(c, k);
      c = k;
    }
    // Read from the new position after the move, because making room may have shifted a later
    // cluster of this same chain and changed the link.
    next = a_.ClusterRows()[c].Next;
    lastPlaced = k;
    ++k;
    ++placed_.back().Count;
  }
}

void TDefragmenter::DoDefragment(const std::function<bool()>& abortRequested,
                                 const std::function<void(uint32_t, uint32_t)>& progress) {
  a_.RequireWritable();
  RefuseLoops();
  BuildOwnerMap();
  const uint32_t count = a_.Tree->Count();
  if (progress) progress(0, count);
  int64_t lastPlaced = -1;
  for (uint32_t i = 0; i < a_.Tree->Count(); ++i) {
    // Asked only between nodes, so a chain whose placing has begun is finished before the run
    // stops.
    if (abortRequested && abortRequested()) break;
    if (progress) progress(i, count);
    if (!a_.Tree->Node(i).IsLive()) continue;
    DefragNode(i, lastPlaced);
  }
}

std::unique_ptr<TPrefixDigest> DefragmentArchive(TVFSFile& archive, const std::function<bool()>& abortRequested,
                                                 const std::function<void(uint32_t, uint32_t)>& progress,
                                                 uint64_t commitEveryBytes) {
  archive.RequireWritable();
  // Loops are refused before the plan is made and before the mover changes anything.
  TDefragmenter(archive).RefuseLoops();
  TDefragMover mover(archive, commitEveryBytes);
  return mover.Run(PlanDefragment(archive), abortRequested, progress);
}

void DefragmentBySwaps(TVFSFile& archive, const std::function<bool()>& abortRequested) {
  TDefragmenter(archive).DoDefragment(abortRequested, {});
}

}  // namespace vfs
