// The space strip's figures: the five counters, the columns and their
// colours, and the label and hint texts.
#include <gtest/gtest.h>

#include "RawArchive.h"
#include "SpaceMap.h"
#include "TestArchive.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;

namespace {

// One column's three counts and the colour they must give.
struct TColumnCase {
  uint32_t Free, Frag, UnFrag;
  TColumnColour Colour;
};

// Writes the hand-built archive under a fixed name, so one folder serves one such archive. The
// callers declare the folder first, which means the archive is destroyed before it.
std::unique_ptr<TVFSFile> Opened(const TTempDir& dir, const TRawArchive& raw) {
  raw.Write(dir / "s.vfs");
  return OpenArchive(dir / "s.vfs");
}

}  // namespace

TEST(SpaceColumns, ColourRule) {
  // Free wins when it equals the larger used count; otherwise red needs strictly more fragmented
  // than unfragmented clusters. In the last case a lead of one, 48 against 47, is enough for
  // green.
  const TColumnCase cases[] = {
      {0, 0, 0, TColumnColour::Background}, {1, 0, 0, TColumnColour::Background},
      {0, 1, 0, TColumnColour::Red},        {0, 0, 1, TColumnColour::Green},
      {0, 2, 2, TColumnColour::Green},      {1, 2, 2, TColumnColour::Green},  // a tie is green
      {2, 2, 1, TColumnColour::Background}, {2, 1, 2, TColumnColour::Background},  // free == max used
      {1, 3, 2, TColumnColour::Red},        {3, 4, 0, TColumnColour::Red},
      {47, 0, 48, TColumnColour::Green},
  };
  for (const auto& c : cases) {
    TSpaceFigures f;
    // The colour depends on the column's counts alone, so no archive has to be built.
    f.Columns = {{c.Free, c.Frag, c.UnFrag}};
    EXPECT_EQ(f.ColourOf(0), c.Colour) << c.Free << " free, " << c.Frag << " frag, " << c.UnFrag << " unfrag";
  }
}

TEST(SpaceFigures, FewerThan272ClustersGiveOneColumnEach) {
  TTempDir dir;
  TRawArchive raw;
  raw.ClusterSize = 128;
  raw.NumClusters = 16;
  raw.RootRows = 4;
  raw.SetRoot(0, raw.Put("whole.bin", {1, 2}, Pattern(200, 1)));
  raw.SetRoot(1, raw.Put("split.bin", {4, 3}, Pattern(200, 2)));       // fragmented
  // 6 to 7 is in sequence and only 7 to 10 jumps, yet the whole chain counts: with the two
  // clusters of split.bin that makes 5 fragmented ones.
  raw.SetRoot(2, raw.Put("jump.bin", {6, 7, 10}, Pattern(300, 3)));    // fragmented at its end
  raw.SetRoot(3, raw.Put("one.bin", {16}, Pattern(5, 4)));
  auto a = Opened(dir, raw);
  TSpaceFigures f = WorkOutSpaceFigures(*a);
  ASSERT_EQ(f.Columns.size(), 16u);
  EXPECT_EQ(f.FragFiles, 2u);
  EXPECT_EQ(f.UnFragFiles, 2u);
  EXPECT_EQ(f.FragClusters, 5u);
  EXPECT_EQ(f.UnFragClusters, 3u);
  EXPECT_EQ(f.FreeClusters, 8u);
  EXPECT_EQ(f.UsedClusters, 8u);
  // Clusters 6 and 7 are red although they lie side by side, since the colour follows the file's
  // chain and not the single step.
  const std::string colours = "GGRRBRRBBRBBBBBG";  // cluster numbers 1..16
  for (size_t i = 0; i < 16; ++i) {
    char want = colours[i];
    TColumnColour c = f.ColourOf(i);
    char got = c == TColumnColour::Red ? 'R' : c == TColumnColour::Green ? 'G' : 'B';
    EXPECT_EQ(got, want) << "column " << i;
    // With one cluster per column, exactly one of the three counts is 1.
    EXPECT_EQ(f.Columns[i].Free + f.Columns[i].Frag + f.Columns[i].UnFrag, 1u) << "column " << i;
  }
  EXPECT_EQ(SpaceHintText(f), "Fragmented Files: 2 UnFragmented Files: 2 Free Clusters: 8");
  // Whole clusters are counted, not file lengths: 8 * 128 = 1024 bytes, while the files hold only
  // 705.
  EXPECT_EQ(SpaceUsedText(*a, f), "Used: 1 KB");
  EXPECT_EQ(SpaceUnusedText(*a, f), "UnUsed: 1 KB");
  // Nodes 0 to 3 are the root rows in the order they were set above.
  EXPECT_FALSE(IsFragmented(*a, *a->Tree->Node(0).Entry));
  EXPECT_TRUE(IsFragmented(*a, *a->Tree->Node(1).Entry));
  EXPECT_TRUE(IsFragmented(*a, *a->Tree->Node(2).Entry));
  EXPECT_FALSE(IsFragmented(*a, *a->Tree->Node(3).Entry));
}

TEST(SpaceFigures, TwoClustersPerColumnTieAndFreeEqualToUsed) {
  // 544 clusters on 272 columns: column i covers clusters 2i and 2i + 1 (0-based).
  TTempDir dir;
  TRawArchive raw;
  raw.ClusterSize = 64;
  raw.NumClusters = 544;
  raw.RootRows = 4;
  // Chains use 1-based cluster numbers, so subtract one before halving: cluster 1 gives 0 / 2 =
  // column 0, and cluster 10 gives 9 / 2 = column 4.
  raw.SetRoot(0, raw.Put("frag.bin", {1, 10}, Pattern(100, 1)));        // column 0 and column 4
  raw.SetRoot(1, raw.Put("unfrag.bin", {2}, Pattern(10, 2)));           // column 0: a tie
  raw.SetRoot(2, raw.Put("alone.bin", {3}, Pattern(10, 3)));            // column 1: one free beside it
  // Clusters 13 and 14 are 12 and 13 counted from zero, both in column 6; cluster 20 is 19 and
  // falls in column 9 beside a free one.
  raw.SetRoot(3, raw.Put("red.bin", {13, 14, 20}, Pattern(150, 4)));    // column 6 wholly, column 9 half
  auto a = Opened(dir, raw);
  TSpaceFigures f = WorkOutSpaceFigures(*a);
  ASSERT_EQ(f.Columns.size(), 272u);
  // Compares the three counts at once, in the order free, fragmented, unfragmented.
  auto col = [&](size_t i) { return std::tuple(f.Columns[i].Free, f.Columns[i].Frag, f.Columns[i].UnFrag); };
  EXPECT_EQ(col(0), std::tuple(0u, 1u, 1u));
  EXPECT_EQ(f.ColourOf(0), TColumnColour::Green);
  EXPECT_EQ(col(1), std::tuple(1u, 0u, 1u));
  // One free cluster against one used is already enough for background.
  EXPECT_EQ(f.ColourOf(1), TColumnColour::Background);
  EXPECT_EQ(col(4), std::tuple(1u, 1u, 0u));
  EXPECT_EQ(f.ColourOf(4), TColumnColour::Background);
  EXPECT_EQ(col(6), std::tuple(0u, 2u, 0u));
  EXPECT_EQ(f.ColourOf(6), TColumnColour::Red);
  EXPECT_EQ(col(9), std::tuple(1u, 1u, 0u));
  EXPECT_EQ(f.ColourOf(271), TColumnColour::Background);
  EXPECT_EQ(f.FragFiles, 2u);
  EXPECT_EQ(f.UnFragFiles, 2u);
  // The four chains use 2 + 1 + 1 + 3 = 7 clusters.
  EXPECT_EQ(f.FreeClusters, 544u - 7);
}

TEST(SpaceFigures, FragmentedDirectoryCountsAsFragmentedFile) {
  TTempDir dir;
  TRawArchive raw;
  raw.ClusterSize = 128;
  raw.NumClusters = 16;
  raw.RootRows = 4;
  auto c1 = raw.Put("c1.bin", {1}, Pattern(10, 1));
  auto c2 = raw.Put("c2.bin", {2}, Pattern(10, 2));
  // The directory takes the entries that the two Put calls returned, so the children have to be
  // placed first.
  raw.SetRoot(0, raw.PutDir("dir", {8, 5}, {c1, c2}));  // 176 bytes on two clusters, out of order
  auto a = Opened(dir, raw);
  TSpaceFigures f = WorkOutSpaceFigures(*a);
  // The one fragmented file is the directory itself. Its children are counted separately, each
  // whole on its single cluster.
  EXPECT_EQ(f.FragFiles, 1u);
  EXPECT_EQ(f.UnFragFiles, 2u);
  EXPECT_EQ(f.FragClusters, 2u);
  EXPECT_EQ(f.UnFragClusters, 2u);
  // Columns count from zero, so clusters 8 and 5 are columns 7 and 4.
  EXPECT_EQ(f.ColourOf(7), TColumnColour::Red);
  EXPECT_EQ(f.ColourOf(4), TColumnColour::Red);
  EXPECT_EQ(SpaceHintText(f), "Fragmented Files: 1 UnFragmented Files: 2 Free Clusters: 12");
}

TEST(SpaceFigures, EmptyDefaultArchive) {
  TTempDir dir;
  CreateArchive(dir / "e.vfs");
  auto a = OpenArchive(dir / "e.vfs");
  TSpaceFigures f = WorkOutSpaceFigures(*a);
  ASSERT_EQ(f.Columns.size(), 272u);
  // 12800 / 272 = 47.06: column i holds the clusters k with floor(k * 272 / 12800) = i.
  uint32_t total = 0;
  for (size_t i = 0; i < 272; ++i) {
    // Adding 271 before dividing rounds up, which gives the first cluster of column i. Column 0
    // ends at 13071 / 272 = 48 and so holds 48 clusters; column 1 ends at 25871 / 272 = 95 and
    // holds 47.
    uint32_t first = uint32_t((i * 12800 + 271) / 272), end = uint32_t(((i + 1) * 12800 + 271) / 272);
    EXPECT_EQ(f.Columns[i].Free, end - first) << "column " << i;
    EXPECT_TRUE(f.Columns[i].Free == 47 || f.Columns[i].Free == 48) << "column " << i;
    EXPECT_EQ(f.Columns[i].Frag + f.Columns[i].UnFrag, 0u);
    EXPECT_EQ(f.ColourOf(i), TColumnColour::Background);
    total += f.Columns[i].Free;
  }
  EXPECT_EQ(total, 12800u);
  EXPECT_EQ(f.FragFiles + f.UnFragFiles + f.FragClusters + f.UnFragClusters, 0u);
  EXPECT_EQ(f.FreeClusters, 12800u);
  EXPECT_EQ(SpaceHintText(f), "Fragmented Files: 0 UnFragmented Files: 0 Free Clusters: 12800");
  EXPECT_EQ(SpaceUsedText(*a, f), "Used: 0 Bytes");
  // 50 MB over 12800 clusters is 4096 bytes for each.
  EXPECT_EQ(SpaceUnusedText(*a, f), "UnUsed: 50 MB");
}

TEST(SpaceFigures, ByteCountsPast4GiBDoNotWrap) {
  TTempDir dir;
  CreateArchive(dir / "big.vfs", {.ClusterSize = 1u << 20, .NumClusters = 8192, .RootEntries = 4});
  auto a = OpenArchive(dir / "big.vfs");
  TSpaceFigures f = WorkOutSpaceFigures(*a);
  EXPECT_EQ(SpaceUnusedText(*a, f), "UnUsed: 8 GB");  // 2^33 bytes; 32 bits would give 0
  // Only the used count is changed, and both texts follow it: 6144 clusters of 1 MB are 6 GB, and
  // 8192 - 6144 = 2048 leave 2 GB. The unused text therefore does not come from FreeClusters,
  // which still says 8192.
  f.UsedClusters = 6144;
  EXPECT_EQ(SpaceUsedText(*a, f), "Used: 6 GB");
  EXPECT_EQ(SpaceUnusedText(*a, f), "UnUsed: 2 GB");
}

TEST(SpaceFigures, FiguresFollowChangesInAnOpenArchive) {
  TTempDir dir;
  CreateArchive(dir / "c.vfs", {.ClusterSize = 128, .NumClusters = 32, .RootEntries = 4});
  auto a = OpenArchive(dir / "c.vfs");
  // Random bytes hardly compress, so the sizes decide the clusters: at 128 bytes each, 200 bytes
  // need two, 100 need one and 400 need four.
  WriteBytes(dir / "src/a.bin", RandomBytes(200, 1));
  WriteBytes(dir / "src/b.bin", RandomBytes(100, 2));
  WriteBytes(dir / "src/c.bin", RandomBytes(400, 3));
  a->Tree->AddFile(-1, dir / "src/a.bin");  // clusters 1, 2
  a->Tree->AddFile(-1, dir / "src/b.bin");  // cluster 3
  // Frees clusters 1 and 2 in front of b.bin. The next file fills this gap first and has to step
  // over cluster 3, which is what fragments it.
  a->Tree->DeleteNode(a->Tree->FindPath("a.bin"), false);
  a->Tree->AddFile(-1, dir / "src/c.bin");  // 1, 2, then 4, 5: fragmented
  // Worked out from the archive while it is still open, so the figures have to include changes
  // made since it was opened.
  TSpaceFigures f = WorkOutSpaceFigures(*a);
  EXPECT_EQ(f.FragFiles, 1u);
  EXPECT_EQ(f.UnFragFiles, 1u);
  EXPECT_EQ(f.FragClusters, 4u);
  EXPECT_EQ(f.UnFragClusters, 1u);
  // c.bin holds four clusters and b.bin one, which leaves 32 - 5 = 27.
  EXPECT_EQ(f.FreeClusters, 27u);
  EXPECT_EQ(f.UsedClusters, 5u);
}
