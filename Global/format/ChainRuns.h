// A chain (0-based cluster numbers in chain order) seen as runs of
// consecutive clusters: what one read or write can cover at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vfs {

struct TClusterRun {
  uint32_t First = 0;  // 0-based cluster number
  uint32_t Count = 0;

  bool operator==(const TClusterRun&) const = default;
};

// How many clusters from chain[k] on follow each other, at most maxCount
// (at least 1 when k lies in the chain and maxCount is not 0).
inline size_t RunLengthAt(std::span<const uint32_t> chain, size_t k, size_t maxCount = SIZE_MAX) {
  if (k >= chain.size() || maxCount == 0) return 0;
  const size_t limit = std::min(chain.size() - k, maxCount);
  size_t run = 1;
  while (run < limit && chain[k + run] == chain[k] + run) ++run;
  return run;
}

inline std::vector<TClusterRun> ChainRuns(std::span<const uint32_t> chain) {
  std::vector<TClusterRun> runs;
  for (size_t k = 0; k < chain.size();) {
    const size_t run = RunLengthAt(chain, k);
    runs.push_back({chain[k], uint32_t(run)});
    k += run;
  }
  return runs;
}

}  // namespace vfs
