// Fragmentation: which chains count as fragmented, and the five counters
// the space strip and the information report show.
#include <gtest/gtest.h>

#include "ExpectedReport.h"
#include "InfoReport.h"
#include "RawArchive.h"
#include "SpaceMap.h"
#include "TestArchive.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;

namespace {

// Clusters 1-20 of 64 bytes:
//   frag.bin  2 -> 5          fragmented
//   whole.bin 6 -> 7 -> 8     not
//   one.bin   3               not
//   back.bin  10 -> 9         fragmented (runs backwards)
//   d\        11 -> 13        fragmented directory
//     c.txt   14              not
// free: 1, 4, 12, 15-20
TRawArchive Fixture() {
  TRawArchive raw;
  raw.ClusterSize = 64;
  raw.NumClusters = 20;
  // The lengths fit the chains at 64 bytes a cluster: 100 bytes need two, 150 need three, and 65
  // need a second cluster for one byte. The directory's single 88-byte entry also takes two.
  raw.SetRoot(0, raw.Put("frag.bin", {2, 5}, Pattern(100, 1)));
  raw.SetRoot(1, raw.Put("whole.bin", {6, 7, 8}, Pattern(150, 2)));
  raw.SetRoot(2, raw.Put("one.bin", {3}, Pattern(64, 3)));
  raw.SetRoot(3, raw.Put("back.bin", {10, 9}, Pattern(65, 4)));
  raw.SetRoot(4, raw.PutDir("d", {11, 13}, {raw.Put("c.txt", {14}, Pattern(5, 5))}));
  return raw;
}

}  // namespace

TEST(SpaceCounters, IsFragmentedWhenSomeClusterIsNotFollowedByTheNextOne) {
  TTempDir dir;
  Fixture().Write(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs");
  // The chains are laid by hand, so a mistake in the fixture should stop the test here and not
  // appear as a wrong fragmentation result.
  ASSERT_TRUE(a->Damage().empty());
  const std::vector<std::pair<std::string, bool>> cases = {
      {"frag.bin", true}, {"whole.bin", false}, {"one.bin", false},
      {"back.bin", true}, {"d", true},          {"d\\c.txt", false},
  };
  for (const auto& [path, fragmented] : cases)
    EXPECT_EQ(IsFragmented(*a, *a->Tree->Node(a->Tree->FindPath(path)).Entry), fragmented) << path;
}

TEST(SpaceCounters, CountersAndColumnsOfASmallArchive) {
  TTempDir dir;
  Fixture().Write(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs");
  TSpaceFigures f = WorkOutSpaceFigures(*a);
  // The three are frag.bin, back.bin and d, with two clusters each, which gives the 6 fragmented
  // clusters. The others hold 3 + 1 + 1 = 5, leaving 20 - 11 = 9 free.
  EXPECT_EQ(f.FragFiles, 3u) << "the fragmented directory counts as a file";
  EXPECT_EQ(f.UnFragFiles, 3u);
  EXPECT_EQ(f.FragClusters, 6u);
  EXPECT_EQ(f.UnFragClusters, 5u);
  EXPECT_EQ(f.FreeClusters, 9u);
  EXPECT_EQ(f.UsedClusters, 11u);

  // Fewer than 272 clusters: one column per cluster.
  ASSERT_EQ(f.Columns.size(), 20u);
  // Character k stands for cluster k + 1. Both clusters of a broken chain are marked f, so 9, 10
  // and 11 are alike although they belong to back.bin and d.
  const std::string kinds = "FfuFfuuufffFfuFFFFFF";  // F free, f fragmented, u unfragmented
  for (size_t k = 0; k < 20; ++k) {
    SCOPED_TRACE("cluster " + std::to_string(k + 1));
    const TSpaceColumn& c = f.Columns[k];
    EXPECT_EQ(c.Free, kinds[k] == 'F' ? 1u : 0u);
    EXPECT_EQ(c.Frag, kinds[k] == 'f' ? 1u : 0u);
    EXPECT_EQ(c.UnFrag, kinds[k] == 'u' ? 1u : 0u);
    EXPECT_EQ(f.ColourOf(k), kinds[k] == 'F'   ? TColumnColour::Background
                             : kinds[k] == 'f' ? TColumnColour::Red
                                               : TColumnColour::Green);
  }

  auto lines = ArchiveInfoLines(*a, f);
  ASSERT_EQ(lines.size(), 20u);
  // The last seven of the 20 lines carry the fragmentation part; the five numbers are the counters
  // checked above, in the same order.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 13, lines.end()),
            ExpectedFragmentationLines({3, 3, 6, 5, 9}));
}

TEST(SpaceCounters, ColumnColourRules) {
  TSpaceFigures f;
  // Each triple is free, fragmented, unfragmented. Free is weighed against the larger used count,
  // not their sum: {3, 3, 1} has four used clusters against three free and is still background.
  f.Columns = {{0, 2, 2}, {3, 3, 1}, {2, 3, 1}, {1, 0, 1}, {5, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(f.ColourOf(0), TColumnColour::Green) << "a tie between used kinds is green";
  EXPECT_EQ(f.ColourOf(1), TColumnColour::Background) << "free equal to the larger count";
  EXPECT_EQ(f.ColourOf(2), TColumnColour::Red);
  EXPECT_EQ(f.ColourOf(3), TColumnColour::Background);
  EXPECT_EQ(f.ColourOf(4), TColumnColour::Background);
  EXPECT_EQ(f.ColourOf(5), TColumnColour::Background);
}

TEST(SpaceCounters, AnEmptyDefaultArchiveIsAllFreeIn272Columns) {
  TTempDir dir;
  CreateArchive(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs");
  TSpaceFigures f = WorkOutSpaceFigures(*a);
  // The counters are unsigned and cannot cancel each other out, so one sum checks that all four
  // are zero.
  EXPECT_EQ(f.FragFiles + f.UnFragFiles + f.FragClusters + f.UnFragClusters, 0u);
  EXPECT_EQ(f.FreeClusters, 12800u);
  ASSERT_EQ(f.Columns.size(), 272u);
  uint32_t total = 0;
  for (size_t i = 0; i < f.Columns.size(); ++i) {
    // 272 columns of 47 hold 12784 clusters, so 16 columns must take one more.
    EXPECT_TRUE(f.Columns[i].Free == 47 || f.Columns[i].Free == 48) << i;
    EXPECT_EQ(f.ColourOf(i), TColumnColour::Background);
    total += f.Columns[i].Free;
  }
  // The sum shows that no cluster is lost or counted twice where one column ends and the next
  // begins.
  EXPECT_EQ(total, 12800u);
  EXPECT_EQ(SpaceHintText(f), "Fragmented Files: 0 UnFragmented Files: 0 Free Clusters: 12800");
}
