// Walking one chain of the cluster table from its first cluster number to
// whatever ends it. Every walk ends, whatever the table holds: a loop of
// any length ends where the chain comes back to a cluster it visited. The
// walk only reports; each caller decides what the end means for it.
#pragma once

#include <cstdint>
#include <vector>

#include "VfsTypes.h"

namespace vfs {

enum class TChainEnd {
  EndMark,    // the last row visited holds the end mark
  FreeRow,    // the last row visited is free (Next 0)
  Outside,    // the first cluster, or the last row's Next, lies outside 1..C
  Revisited,  // the next cluster was visited already, by this chain or (see TChainClaim) another
  TooLong,    // the chain goes on past the most clusters the caller allows
};

struct TChainWalk {
  std::vector<uint32_t> Rows;  // rows visited (cluster number - 1), in chain order
  TChainEnd End = TChainEnd::EndMark;
  // The number the walk stopped at: the last row's Next, or the first
  // cluster when no row was visited. For Revisited and TooLong, the number
  // of the cluster not taken.
  uint32_t Link = 0;
  // Revisited: the chain came back to one of its own clusters, rather than
  // running into one that Owner claimed.
  bool Loop = false;
  uint32_t Owner = NotFound;
};

// An owner map shared by the walks of several chains, by row: the chain
// that claimed each row, NotFound for none. A walk given one claims every
// row it visits for Id and ends at a row claimed before, its own or not.
struct TChainClaim {
  std::vector<uint32_t>* Owner = nullptr;
  uint32_t Id = NotFound;
};

// Walks rows (row i describes cluster number i + 1) from firstCluster,
// visiting at most maxClusters rows. A free row or the row with the end
// mark is visited (it is the last of Rows); a revisited row is not.
TChainWalk WalkChain(const std::vector<TVFSClusterEntry>& rows, uint32_t firstCluster,
                     uint32_t maxClusters = UINT32_MAX, TChainClaim claim = {});

}  // namespace vfs
