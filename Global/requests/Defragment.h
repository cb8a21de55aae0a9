// Laying every entry's clusters out contiguously, in node order, from
// cluster 0 on, by swapping clusters in place.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "VfsTypes.h"

namespace vfs {

class TVFSFile;

class TDefragmenter {
 public:
  explicit TDefragmenter(TVFSFile& archive);
  // Places every entry; abortRequested is asked before each node. The
  // caller writes the header afterwards. Throws EVFSError, changing
  // nothing, when some chain loops.
  // afterNode runs after each node is placed (the request commits there).
  void DoDefragment(const std::function<bool()>& abortRequested,
                    const std::function<void(uint32_t position, uint32_t maximum)>& progress,
                    const std::function<void()>& afterNode = {});
  void DefragNode(uint32_t node, int64_t& lastPlaced);
  void MoveCluster(uint32_t source, uint32_t target);
  void SwapClusters(uint32_t a, uint32_t b);
  // Owner node and predecessor of a cluster; NotFound for either when none.
  void FindClusterOwner(uint32_t position, uint32_t& owner, uint32_t& predecessor) const;

 private:
  void BuildOwnerMap();
  void RefuseLoops() const;
  void WriteOwnerEntry(uint32_t node);
  TVFSFile& a_;
  std::vector<uint32_t> owner_;        // by cluster
  std::vector<uint32_t> predecessor_;  // by cluster
};

// The whole defragment request's engine work.
void DefragmentArchive(TVFSFile& archive, const std::function<bool()>& abortRequested,
                       const std::function<void(uint32_t position, uint32_t maximum)>& progress,
                       const std::function<void()>& afterNode = {});

}  // namespace vfs
