// Runs of consecutive clusters: where a run breaks, and the cap on how far
// one read may go.
#include <gtest/gtest.h>

#include "ChainRuns.h"

using namespace vfs;

TEST(ChainRuns, SplitsWhereverTheNextClusterIsNotTheFollowingOne) {
  struct Case {
    std::vector<uint32_t> chain;
    std::vector<TClusterRun> runs;
  } cases[] = {
      {{}, {}},
      {{7}, {{7, 1}}},
      {{3, 4, 5, 6}, {{3, 4}}},
      {{3, 4, 9, 10, 11, 2}, {{3, 2}, {9, 3}, {2, 1}}},
      {{5, 4, 3}, {{5, 1}, {4, 1}, {3, 1}}},        // backwards is not consecutive
      {{2, 2, 3}, {{2, 1}, {2, 2}}},                // a repeat breaks the run
      {{0, 1, UINT32_MAX, 0}, {{0, 2}, {UINT32_MAX, 1}, {0, 1}}},  // no wrap-around
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChainRuns(c.chain), c.runs);
    uint64_t covered = 0;
    for (const TClusterRun& r : c.runs) covered += r.Count;
    EXPECT_EQ(covered, c.chain.size());
  }
}

TEST(ChainRuns, RunLengthStopsAtTheCapTheChainEndOrTheBreak) {
  const std::vector<uint32_t> chain = {10, 11, 12, 13, 20, 21};
  struct Case {
    size_t k, maxCount, length;
  } cases[] = {
      {0, SIZE_MAX, 4}, {1, SIZE_MAX, 3}, {0, 2, 2}, {0, 1, 1}, {0, 0, 0},
      {4, SIZE_MAX, 2}, {5, 9, 1},        {6, SIZE_MAX, 0},     {99, 3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunLengthAt(chain, c.k, c.maxCount), c.length) << "from " << c.k << " at most " << c.maxCount;
}
