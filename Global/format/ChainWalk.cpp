#include "ChainWalk.h"

#include <algorithm>
#include <bit>

namespace vfs {

namespace {

// A set of rows: open addressing over a power-of-two table kept at most
// half full, so a lookup is a probe or two and no node is allocated.
class TRowSet {
 public:
  bool Contains(uint32_t row) const {
    if (slots_.empty()) return false;
    for (size_t i = Home(row);; i = (i + 1) & mask_) {
      if (slots_[i] == row) return true;
      if (slots_[i] == NotFound) return false;
    }
  }
  void Insert(uint32_t row) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    size_t i = Home(row);
    while (slots_[i] != NotFound && slots_[i] != row) i = (i + 1) & mask_;
    if (slots_[i] == NotFound) ++count_;
    slots_[i] = row;
  }

 private:
  size_t Home(uint32_t row) const { return size_t((uint64_t(row) * 0x9E3779B97F4A7C15ull) >> shift_); }
  void Grow() {
    std::vector<uint32_t> old = std::move(slots_);
    const size_t size = std::max<size_t>(64, old.size() * 2);
    slots_.assign(size, NotFound);  // no row is NotFound: rows lie below the table's length
    mask_ = size - 1;
    shift_ = 64 - std::countr_zero(size);
    count_ = 0;
    for (uint32_t row : old)
      if (row != NotFound) Insert(row);
  }
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
  int shift_ = 64;
  size_t count_ = 0;
};

// The rows one walk has visited. Most chains only ever step to higher rows;
// while that holds, the rows visited are in ascending order and a row above
// the highest can't be among them, so no set is kept. The first step back
// starts a set, so that the cost follows the chain's length and never the
// table's.
class TVisitedRows {
 public:
  explicit TVisitedRows(const std::vector<uint32_t>& inOrder) : inOrder_(inOrder) {}

  bool Contains(uint32_t row) const {
    if (!ascending_) return set_.Contains(row);
    return !inOrder_.empty() && row <= inOrder_.back() &&
           std::binary_search(inOrder_.begin(), inOrder_.end(), row);
  }
  // Called before row joins inOrder.
  void Add(uint32_t row) {
    if (ascending_ && !inOrder_.empty() && row < inOrder_.back()) {
      ascending_ = false;
      for (uint32_t earlier : inOrder_) set_.Insert(earlier);
    }
    if (!ascending_) set_.Insert(row);
  }

 private:
  const std::vector<uint32_t>& inOrder_;
  bool ascending_ = true;
  TRowSet set_;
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
