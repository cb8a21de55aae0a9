// The one chain walk: every way a chain can end, on small hand-made tables,
// loops of any length among them, and chains that share clusters.
#include <gtest/gtest.h>

#include "ChainWalk.h"

using namespace vfs;

namespace {

// A table of C rows given as the Next of each cluster number (from 1); a
// row not given is free.
std::vector<TVFSClusterEntry> Table(uint32_t C, const std::vector<std::pair<uint32_t, uint32_t>>& links) {
  std::vector<TVFSClusterEntry> rows(C);
  for (auto [number, next] : links) rows[number - 1] = {1, next};
  return rows;
}

std::vector<uint32_t> Numbers(const std::vector<uint32_t>& rows) {
  std::vector<uint32_t> out;
  for (uint32_t r : rows) out.push_back(r + 1);
  return out;
}

const char* Name(TChainEnd end) {
  switch (end) {
    case TChainEnd::EndMark: return "EndMark";
    case TChainEnd::FreeRow: return "FreeRow";
    case TChainEnd::Outside: return "Outside";
    case TChainEnd::Revisited: return "Revisited";
    case TChainEnd::TooLong: return "TooLong";
  }
  return "?";
}

}  // namespace

TEST(ChainWalk, EndsWithTheReasonAndTheClustersVisited) {
  // Clusters 1..12:
  //   1 -> 2 -> 3 -> end          a sound chain
  //   4 -> 6 -> 5 -> end          sound, running backwards once
  //   7 -> 8 (8 is free)          runs into a free row
  //   9 -> 13                     links past the table
  //   10 -> 10                    a loop of length 1
  //   11 -> 12 -> 11              ... and of length 2
  const auto rows = Table(12, {{1, 2}, {2, 3}, {3, ChainEnd}, {4, 6}, {6, 5}, {5, ChainEnd},
                               {7, 8}, {9, 13}, {10, 10}, {11, 12}, {12, 11}});
  struct Case {
    const char* what;
    uint32_t first;
    uint32_t limit;
    std::vector<uint32_t> visited;  // cluster numbers
    TChainEnd end;
    uint32_t link;
  };
  const Case cases[] = {
      {"sound", 1, UINT32_MAX, {1, 2, 3}, TChainEnd::EndMark, ChainEnd},
      {"sound, backwards", 4, UINT32_MAX, {4, 6, 5}, TChainEnd::EndMark, ChainEnd},
      {"exactly as long as allowed", 1, 3, {1, 2, 3}, TChainEnd::EndMark, ChainEnd},
      {"longer than allowed", 1, 2, {1, 2}, TChainEnd::TooLong, 3},
      {"a limit of one", 4, 1, {4}, TChainEnd::TooLong, 6},
      {"a limit of zero", 1, 0, {}, TChainEnd::TooLong, 1},
      {"into a free row", 7, UINT32_MAX, {7, 8}, TChainEnd::FreeRow, 0},
      {"starting on a free row", 8, UINT32_MAX, {8}, TChainEnd::FreeRow, 0},
      {"a link past the table", 9, UINT32_MAX, {9}, TChainEnd::Outside, 13},
      {"first cluster 0", 0, UINT32_MAX, {}, TChainEnd::Outside, 0},
      {"first cluster past the table", 13, UINT32_MAX, {}, TChainEnd::Outside, 13},
      {"first cluster is the end mark", ChainEnd, UINT32_MAX, {}, TChainEnd::Outside, ChainEnd},
      {"a loop of length 1", 10, UINT32_MAX, {10}, TChainEnd::Revisited, 10},
      {"a loop of length 2", 11, UINT32_MAX, {11, 12}, TChainEnd::Revisited, 11},
      {"a loop met within the limit", 10, 1, {10}, TChainEnd::Revisited, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TChainWalk w = WalkChain(rows, c.first, c.limit);
    EXPECT_EQ(Numbers(w.Rows), c.visited);
    EXPECT_STREQ(Name(w.End), Name(c.end));
    EXPECT_EQ(w.Link, c.link);
    EXPECT_EQ(w.Loop, c.end == TChainEnd::Revisited);
  }
}

TEST(ChainWalk, LoopsOfAnyLengthEndWhereTheyCloseOnTheFirstRepeat) {
  // A loop of length 3 entered from a tail: 1 -> 5 -> 3 -> 4 -> 5.
  const auto rows = Table(6, {{1, 5}, {5, 3}, {3, 4}, {4, 5}});
  TChainWalk w = WalkChain(rows, 1);
  EXPECT_EQ(Numbers(w.Rows), (std::vector<uint32_t>{1, 5, 3, 4}));
  EXPECT_EQ(w.End, TChainEnd::Revisited);
  EXPECT_TRUE(w.Loop);
  EXPECT_EQ(w.Link, 5u);

  // Every row of a large table in one loop that goes forwards, then back
  // to the middle: the walk still visits each row once.
  constexpr uint32_t C = 100000;
  std::vector<TVFSClusterEntry> big(C);
  for (uint32_t n = 1; n < C; ++n) big[n - 1] = {1, n + 1};
  big[C - 1] = {1, C / 2};
  w = WalkChain(big, 1);
  ASSERT_EQ(w.Rows.size(), C);
  EXPECT_EQ(w.End, TChainEnd::Revisited);
  EXPECT_EQ(w.Link, C / 2);

  // A chain that jumps about (odd rows up, then even rows down) and ends
  // sound is walked whole: going back is not mistaken for a revisit.
  std::vector<TVFSClusterEntry> zigzag(C);
  std::vector<uint32_t> order;
  for (uint32_t n = 1; n <= C; n += 2) order.push_back(n);
  for (uint32_t n = C; n >= 2; n -= 2) order.push_back(n);
  for (size_t k = 0; k + 1 < order.size(); ++k) zigzag[order[k] - 1] = {1, order[k + 1]};
  zigzag[order.back() - 1] = {1, ChainEnd};
  w = WalkChain(zigzag, 1);
  EXPECT_EQ(Numbers(w.Rows), order);
  EXPECT_EQ(w.End, TChainEnd::EndMark);
  // Closed into a loop on a cluster visited after the first step back.
  zigzag[order.back() - 1] = {1, 4};
  w = WalkChain(zigzag, 1);
  EXPECT_EQ(w.Rows.size(), C);
  EXPECT_EQ(w.End, TChainEnd::Revisited);
  EXPECT_EQ(w.Link, 4u);
}

TEST(ChainWalk, AnOwnerMapEndsAWalkAtAClusterAnotherChainClaimed) {
  // Chain A: 1 -> 2 -> 3 -> end. Chain B: 4 -> 2 (shares 2 with A).
  // Chain C: 5 -> 6 -> 5 (a loop). Chain D starts on A's cluster 1.
  const auto rows = Table(6, {{1, 2}, {2, 3}, {3, ChainEnd}, {4, 2}, {5, 6}, {6, 5}});
  std::vector<uint32_t> owner(rows.size(), NotFound);
  TChainWalk a = WalkChain(rows, 1, UINT32_MAX, {&owner, 10});
  EXPECT_EQ(a.End, TChainEnd::EndMark);
  EXPECT_EQ(Numbers(a.Rows), (std::vector<uint32_t>{1, 2, 3}));

  TChainWalk b = WalkChain(rows, 4, UINT32_MAX, {&owner, 11});
  EXPECT_EQ(Numbers(b.Rows), (std::vector<uint32_t>{4}));
  EXPECT_EQ(b.End, TChainEnd::Revisited);
  EXPECT_FALSE(b.Loop);
  EXPECT_EQ(b.Owner, 10u);
  EXPECT_EQ(b.Link, 2u);

  TChainWalk c = WalkChain(rows, 5, UINT32_MAX, {&owner, 12});
  EXPECT_EQ(c.End, TChainEnd::Revisited);
  EXPECT_TRUE(c.Loop);
  EXPECT_EQ(c.Owner, 12u);

  TChainWalk d = WalkChain(rows, 1, UINT32_MAX, {&owner, 13});
  EXPECT_TRUE(d.Rows.empty());
  EXPECT_EQ(d.End, TChainEnd::Revisited);
  EXPECT_EQ(d.Owner, 10u);

  // Each row is claimed by the first chain that reached it.
  EXPECT_EQ(owner, (std::vector<uint32_t>{10, 10, 10, 11, 12, 12}));

  // A walk stopped by its limit claims only the rows it visited.
  std::vector<uint32_t> fresh(rows.size(), NotFound);
  TChainWalk cut = WalkChain(rows, 1, 2, {&fresh, 1});
  EXPECT_EQ(cut.End, TChainEnd::TooLong);
  EXPECT_EQ(fresh, (std::vector<uint32_t>{1, 1, NotFound, NotFound, NotFound, NotFound}));
}
