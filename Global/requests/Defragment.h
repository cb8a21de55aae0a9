// Laying every entry's clusters out contiguously, in node order, from
// cluster 0 on. The layout is the one swapping clusters in place makes;
// the data then moves along the cycles of that layout, each cluster once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "DefragmentPlan.h"
#include "PrefixDigest.h"
#include "VfsTypes.h"

namespace vfs {

class TVFSFile;

// The swaps, one cluster at a time.
class TDefragmenter {
 public:
  // Exchanges the data of clusters a and b; a cluster whose row was free
  // gives zeros. Without one, the data moves in the file.
  using TDataSwap = std::function<void(uint32_t a, uint32_t b, bool aHoldsData, bool bHoldsData)>;
  explicit TDefragmenter(TVFSFile& archive, TDataSwap swapData = {});
  // Places every entry; abortRequested is asked before each node. The
  // caller writes the header afterwards. Throws EVFSError, changing
  // nothing, when some chain loops.
  void DoDefragment(const std::function<bool()>& abortRequested,
                    const std::function<void(uint32_t position, uint32_t maximum)>& progress);
  void DefragNode(uint32_t node, int64_t& lastPlaced);
  void MoveCluster(uint32_t source, uint32_t target);
  void SwapClusters(uint32_t a, uint32_t b);
  // Owner node and predecessor of a cluster; NotFound for either when none.
  void FindClusterOwner(uint32_t position, uint32_t& owner, uint32_t& predecessor) const;
  // Throws EVFSError, changing nothing, when some chain loops.
  void RefuseLoops() const;
  // The positions each placed node took, in node order.
  const std::vector<TDefragPlan::TPlaced>& Placed() const { return placed_; }

 private:
  void BuildOwnerMap();
  void WriteOwnerEntry(uint32_t node);
  void SwapData(uint32_t a, uint32_t b, bool aHoldsData, bool bHoldsData);
  TVFSFile& a_;
  TDataSwap swapData_;
  std::vector<TDefragPlan::TPlaced> placed_;
  std::vector<uint32_t> owner_;        // by cluster
  std::vector<uint32_t> predecessor_;  // by cluster
};

// The whole defragment request's engine work, as swaps would do it, with
// the data moved once. With commitEveryBytes, the change is committed (the
// digest cleared) after the node at which that many bytes are pending.
// Returns the digest of the finished archive's bytes, worked out beside the
// moves, for the caller's WriteHeader; none after an abort.
std::unique_ptr<TPrefixDigest> DefragmentArchive(
    TVFSFile& archive, const std::function<bool()>& abortRequested,
    const std::function<void(uint32_t position, uint32_t maximum)>& progress, uint64_t commitEveryBytes = 0);

// The swaps with the data moved at each one: the layout's reference.
void DefragmentBySwaps(TVFSFile& archive, const std::function<bool()>& abortRequested = {});

}  // namespace vfs
