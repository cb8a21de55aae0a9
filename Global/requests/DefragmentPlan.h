// Where every cluster ends up when an archive is defragmented, worked out
// before a byte of data moves: the swap algorithm runs on the tables alone,
// over a view of the file that exchanges clusters by name instead of by
// content, so the final bytes are the ones the swaps would make.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vfs {

class TVFSFile;

// What a cluster position holds at the end.
enum class TFinalFill : uint8_t {
  Moved,    // the bytes of the cluster from Source, as they are now
  Zeros,    // a free cluster that was moved: zeros
  Written,  // bytes the tree wrote there (directory data), kept in the plan
};

struct TDefragPlan {
  uint32_t ClusterSize = 0;
  uint64_t ClusterTableOffset = 0;
  uint64_t DataOffset = 0;
  // By final position: the position whose row (and, when Moved, content)
  // ends up there.
  std::vector<uint32_t> Source;
  std::vector<TFinalFill> Fill;
  std::unordered_map<uint32_t, std::vector<uint8_t>> Written;  // by final position
  // The final bytes from the cluster table to the data area.
  std::vector<uint8_t> Tables;
  uint64_t FinalLength = 0;
  // Node order: the positions each entry takes, from First on.
  struct TPlaced {
    uint32_t Node = 0, First = 0, Count = 0;
  };
  std::vector<TPlaced> Placed;

  // True when the position changes at all.
  bool InPlay(uint32_t position) const {
    return Source[position] != position || Fill[position] != TFinalFill::Moved;
  }
};

// Works out the plan and leaves the archive's tables, entries and tree in
// memory as defragmentation leaves them; the file is not changed. Throws
// EVFSError, like the swaps would, when a chain loops.
TDefragPlan PlanDefragment(TVFSFile& archive);

}  // namespace vfs
