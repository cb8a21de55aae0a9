#include "ChainWalk.h"

#include <algorithm>
#include <unordered_set>

namespace vfs {

namespace {

// The rows one walk has visited. Most chains only ever step to higher rows;
// while that holds, the rows visited are in ascending order and a row above
// the highest can't be among them, so no set is kept. The first step back
// starts a hash set, so that the cost follows the chain's length and never
// the table's.
class TVisitedRows {
 public:
  explicit TVisitedRows(const std::vector<uint32_t>& inOrder) : inOrder_(inOrder) {}

  bool Contains(uint32_t row) const {
    if (!ascending_) return set_.count(row) != 0;
    return !inOrder_.empty() && row <= inOrder_.back() &&
           std::binary_search(inOrder_.begin(), inOrder_.end(), row);
  }
  // Called before row joins inOrder.
  void Add(uint32_t row) {
    if (ascending_ && !inOrder_.empty() && row < inOrder_.back()) {
      ascending_ = false;
      set_.insert(inOrder_.begin(), inOrder_.end());
    }
    if (!ascending_) set_.insert(row);
  }

 private:
  const std::vector<uint32_t>& inOrder_;
  bool ascending_ = true;
  std::unordered_set<uint32_t> set_;
};

}  // namespace

TChainWalk WalkChain(const std::vector<TVFSClusterEntry>& rows, uint32_t firstCluster,
                     uint32_t maxClusters, TChainClaim claim) {
  TChainWalk w;
  TVisitedRows visited(w.Rows);
  uint32_t number = firstCluster;
  for (;; number = rows[w.Rows.back()].Next) {
    if (number < 1 || number > rows.size()) {
      w.End = TChainEnd::Outside;
      break;
    }
    const uint32_t row = number - 1;
    if (claim.Owner && (*claim.Owner)[row] != NotFound) {
      w.End = TChainEnd::Revisited;
      w.Owner = (*claim.Owner)[row];
      w.Loop = w.Owner == claim.Id;
      break;
    }
    if (!claim.Owner && visited.Contains(row)) {
      w.End = TChainEnd::Revisited;
      w.Loop = true;
      break;
    }
    if (w.Rows.size() >= maxClusters) {
      w.End = TChainEnd::TooLong;
      break;
    }
    if (claim.Owner)
      (*claim.Owner)[row] = claim.Id;
    else
      visited.Add(row);
    w.Rows.push_back(row);
    if (rows[row].Next == ChainEnd || rows[row].Next == 0) {
      number = rows[row].Next;
      w.End = number == 0 ? TChainEnd::FreeRow : TChainEnd::EndMark;
      break;
    }
  }
  w.Link = number;
  return w;
}

}  // namespace vfs
