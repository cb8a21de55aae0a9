// The directory tree over an archive's entries: node order after opening,
// path and child lookups, slot and child-place reuse, and how a changed
// entry is written back into its directory's data.
#include <gtest/gtest.h>

#include "RawArchive.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;

namespace {

// A directory row takes 88 bytes, so one row fits a cluster, two rows (176 bytes) need two and
// three rows (264 bytes) need three. The chain lengths expected below rest on this.
constexpr uint32_t S = 128;  // small clusters, so directory data spans several

// Node indices of the tree the fixture opens to.
enum : uint32_t {
  // The values count up in the order in which opening numbers the nodes, so reordering them breaks
  // the lookups. They are not root rows: nArger is node 1 but stands in row 2. kNodes comes to 12.
  nData, nArger, nXUpper, nXLower, nEmpty, nOdd,  // root rows 0, 2, 4, 5, 6, 7
  nMaps, nReadme,                                 // data's children
  nO1, nO1Upper,                                  // odd's children
  nA, nB,                                         // maps's children
  kNodes
};

// data\            root 0, clusters 1-2
//   maps\          clusters 14-15
//     a.txt        16
//     B.txt        17
//   Readme.TXT     11
// (row 1 unused)
// \xC4rger.txt     root 2, cluster 3
// (row 3: first byte NUL, the rest garbage)
// X.bin, x.BIN     root 4 and 5, clusters 4 and 5
// empty\           root 6, cluster 6, Size 0
// odd\             root 7, clusters 7-8, Size not a multiple of 88
//   o1, O1         9 and 10
// Clusters 12, 13 and 18 on are free.
struct TFixture {
  TRawArchive raw;
  TRawEntry a, b, maps, readme, data;

  // Builds from the leaves up, because a directory's data holds the finished rows of its children:
  // a and b before maps, maps before data. The chains listed here use 15 clusters, the figure from
  // which later tests count.
  TFixture() {
    raw.ClusterSize = S;
    raw.NumClusters = 32;
    raw.RootRows = 8;
    a = raw.Put("a.txt", {16}, Bytes("alpha"));
    b = raw.Put("B.txt", {17}, Bytes("bravo"));
    maps = raw.PutDir("maps", {14, 15}, {a, b});
    readme = raw.Put("Readme.TXT", {11}, Bytes("read me"));
    data = raw.PutDir("data", {1, 2}, {maps, readme});
    raw.SetRoot(0, data);
    raw.SetRoot(2, raw.Put("\xC4rger.txt", {3}, Bytes("umlaut")));
    // The row is filled with a nonzero byte, so that only the NUL in front marks it as free and
    // the leftovers behind it can be seen to be ignored.
    std::vector<uint8_t> garbage(88, 0x41);
    garbage[0] = 0;
    raw.SetRootRow(3, garbage);
    raw.SetRoot(4, raw.Put("X.bin", {4}, Bytes("upper")));
    raw.SetRoot(5, raw.Put("x.BIN", {5}, Bytes("lower")));
    raw.SetRoot(6, raw.PutDir("empty", {6}, {}));
    // Put is used in place of PutDir to keep an odd Size: two rows are 176 bytes, and 50 more make
    // 226, which still fits the two clusters.
    auto oddData = DirData({raw.Put("o1", {9}, Bytes("one")), raw.Put("O1", {10}, Bytes("ONE"))});
    oddData.resize(oddData.size() + 50, 0);
    raw.SetRoot(7, raw.Put("odd", {7, 8}, oddData, vfaDirectory));
  }
};

// Opens a fresh copy of the fixture archive for each test. A test changes the tree in memory,
// calls the method that writes, and then compares the bytes of the archive with rows built by hand
// or with the bytes saved before opening. Changing an entry alone writes nothing; UpdateParentDir
// is what carries it to disk.
class DirectoryTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.raw.Write(dir / "a.vfs");
    // Taken before the archive is opened, so a write done by opening itself would show up as a
    // difference too.
    before = ReadBytes(dir / "a.vfs");
    a = OpenArchive(dir / "a.vfs");
    ASSERT_TRUE(a->Damage().empty()) << a->Damage()[0].Reason;
    ASSERT_EQ(a->Tree->Count(), kNodes);
  }
  TVFSTree& tree() { return *a->Tree; }
  const TTreeFileInfo& node(uint32_t i) { return tree().Node(i); }
  std::vector<uint8_t> file() { return ViewBytes(*a); }
  // The bytes of the clusters of a chain, back to back.
  std::vector<uint8_t> ChainBytes(const std::vector<uint8_t>& f, const std::vector<uint32_t>& chain) {
    std::vector<uint8_t> out;
    for (uint32_t n : chain) {
      auto c = Slice(f, fx.raw.ClusterOffset(n), S);
      out.insert(out.end(), c.begin(), c.end());
    }
    return out;
  }
  // The table row of a cluster as a pair of used flag and next cluster. Numbers count from 1,
  // while ClusterRows() counts from 0. A free cluster reads {0, 0}, and the last one of a chain
  // has ChainEnd as its next.
  std::pair<uint32_t, uint32_t> Row(const std::vector<uint8_t>& f, uint32_t number) {
    return {U32At(f, fx.raw.ClusterRowOffset(number)), U32At(f, fx.raw.ClusterRowOffset(number) + 4)};
  }
  // Directory data rarely fills its last cluster; the expected bytes are zero up to the cluster's
  // end, so stale rows left there fail the comparison.
  static std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
  }
  // Turns a live entry into the form EntryRow and DirData take, for entries whose cluster and date
  // are known only after storing.
  static TRawEntry AsRaw(const TVFSEntry& e) {
    return {e.Name, e.Attribs, e.Date, e.FirstCluster, e.Size, e.UnCompSize};
  }
  // Stores a small new file and enters it below directory.
  uint32_t AddStoredChild(uint32_t directory, const std::string& name) {
    auto entry = std::make_unique<TVFSEntry>();
    entry->Name = name;
    entry->Attribs = vfaFile;
    const std::string text = "new!";
    a->WriteFile(*entry, reinterpret_cast<const uint8_t*>(text.data()), 4);
    return tree().AddOwnedNode(std::move(entry), int32_t(directory));
  }

  // Members are destroyed in reverse order, so the archive in a is closed before dir removes the
  // folder beneath it.
  TTempDir dir;
  TFixture fx;
  std::vector<uint8_t> before;
  std::unique_ptr<TVFSFile> a;
};

}  // namespace

TEST_F(DirectoryTree, NodesFollowRootRowsThenDirectoriesBreadthFirst) {
  const std::vector<std::string> paths = {
      "data", "\xC4rger.txt", "X.bin", "x.BIN", "empty", "odd", "data\\maps", "data\\Readme.TXT",
      "odd\\o1", "odd\\O1", "data\\maps\\a.txt", "data\\maps\\B.txt"};
  for (uint32_t i = 0; i < kNodes; ++i) {
    EXPECT_EQ(node(i).Index, i);
    EXPECT_EQ(node(i).Path, paths[i]);
  }
  // The slots skip 1 and 3, the free rows, so a node's index and its root row drift apart from the
  // second node on.
  const std::vector<std::pair<uint32_t, uint32_t>> rootSlots = {
      {nData, 0}, {nArger, 2}, {nXUpper, 4}, {nXLower, 5}, {nEmpty, 6}, {nOdd, 7}};
  for (auto [n, slot] : rootSlots) {
    EXPECT_EQ(node(n).RootSlot, slot) << paths[n];
    EXPECT_EQ(node(n).Parent, -1);
    EXPECT_EQ(node(n).Entry, &a->Entries[slot]) << "root nodes use the archive's own rows";
  }
  EXPECT_EQ(node(nMaps).Parent, int32_t(nData));
  EXPECT_EQ(node(nA).Parent, int32_t(nMaps));
  EXPECT_EQ(node(nA).RootSlot, NestedRootSlot);
  EXPECT_EQ(node(nData).Children, (std::vector<uint32_t>{nMaps, nReadme}));
  EXPECT_EQ(node(nMaps).Children, (std::vector<uint32_t>{nA, nB}));
  EXPECT_TRUE(node(nEmpty).Children.empty()) << "Size 0 gives no children";
  EXPECT_EQ(node(nOdd).Children, (std::vector<uint32_t>{nO1, nO1Upper}))
      << "a trailing part row is ignored";
  // Twelve nodes less the four directories data, empty, odd and maps.
  EXPECT_EQ(tree().FileCount(), 8u);
  EXPECT_EQ(tree().ChildCount(nData), 2u);
  EXPECT_EQ(tree().ChildCount(nEmpty), 0u);
  EXPECT_FALSE(a->Entries[3].IsUsedRootRow()) << "a row whose first byte is NUL is free";
  EXPECT_EQ(node(nA).Entry->FirstCluster, 16u);
  EXPECT_EQ(node(nA).Entry->Date, kFixtureDate);
}

// A path must match in full: a leading or trailing backslash is not trimmed, and a bare name finds
// nothing below the root. The bytes \xC4 and \xE4 lie 0x20 apart just as A and a do, so folding by
// that bit alone would wrongly join them.
TEST_F(DirectoryTree, FindPathFoldsOnlyAsciiLettersAndNeverSplitsOnSlash) {
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"data\\maps\\a.txt", nA},
      {"DATA\\MAPS\\A.TXT", nA},
      {"Data\\Maps\\b.TXT", nB},
      {"data/maps/a.txt", NotFound},
      {"\xC4RGER.TXT", nArger},
      {"\xE4rger.txt", NotFound},  // a-umlaut is not A..Z: compared exactly
      {"x.bin", nXUpper},          // two matches: the first in node order
      {"X.BIN", nXUpper},
      {"data\\maps", nMaps},
      {"maps", NotFound},
      {"data\\", NotFound},
      {"\\data", NotFound},
      {"", NotFound},
      {"odd\\o1", nO1},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(tree().FindPath(path), expected) << path;
}

// With -1 the name is compared with whole paths, so data\maps is found there. Inside a directory
// it is compared with the children's own names, so a backslash in it matches nothing. An index
// past the last node, here 17, gives NotFound as well.
TEST_F(DirectoryTree, FindChildLooksInOneDirectoryOrMatchesPathsAtTheRoot) {
  struct Case {
    std::string name;
    int32_t directory;
    uint32_t expected;
  };
  const Case cases[] = {
      {"data", -1, nData},
      {"maps", -1, NotFound},  // at the root level a plain name matches root entries only
      {"data\\maps", -1, nMaps},
      {"MAPS", int32_t(nData), nMaps},
      {"readme.txt", int32_t(nData), nReadme},
      {"A.TXT", int32_t(nMaps), nA},
      {"a.txt", int32_t(nData), NotFound},
      {"o1", int32_t(nOdd), nO1},  // "o1" and "O1": the first in Children order
      {"maps\\a.txt", int32_t(nData), NotFound},
      {"x", int32_t(nArger), NotFound},  // a file has no children
      {"a.txt", int32_t(kNodes + 5), NotFound},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tree().FindChild(c.name, c.directory), c.expected) << c.name << " in " << c.directory;
}

TEST_F(DirectoryTree, LookupsSkipRemovedAndFreedNodes) {
  // Unlinking o1 uncovers O1, which was hidden behind it because both fold to the same name.
  tree().RemoveChild(nOdd, nO1);
  EXPECT_EQ(tree().FindChild("o1", nOdd), nO1Upper);
  // The same at the root: with X.bin freed, x.BIN becomes the first match, and with both freed
  // there is none.
  tree().FreeNode(nXUpper);
  EXPECT_EQ(tree().FindPath("x.bin"), nXLower);
  EXPECT_EQ(tree().FindChild("X.BIN", -1), nXLower);
  tree().FreeNode(nXLower);
  EXPECT_EQ(tree().FindPath("x.bin"), NotFound);
}

TEST_F(DirectoryTree, ForEachBelowGoesDepthFirstInChildOrderAndPrunesWhereTold) {
  // Records each visited node and passes on the answer of descend. A false answer keeps the walk
  // out of that node's children, but the node itself has been visited by then, so maps still
  // appears in the pruned list.
  auto walk = [&](uint32_t top, auto descend) {
    std::vector<uint32_t> seen;
    tree().ForEachBelow(top, [&](uint32_t n) {
      seen.push_back(n);
      return descend(n);
    });
    return seen;
  };
  auto always = [](uint32_t) { return true; };
  EXPECT_EQ(walk(nData, always), (std::vector<uint32_t>{nData, nMaps, nA, nB, nReadme}));
  EXPECT_EQ(walk(nA, always), (std::vector<uint32_t>{nA}));
  EXPECT_EQ(walk(nEmpty, always), (std::vector<uint32_t>{nEmpty}));
  EXPECT_EQ(walk(nData, [](uint32_t n) { return n != nMaps; }), (std::vector<uint32_t>{nData, nMaps, nReadme}));

  tree().RemoveChild(nData, nMaps);  // leaves a NotFound place, which is no node
  EXPECT_EQ(walk(nData, always), (std::vector<uint32_t>{nData, nReadme}));

  uint32_t visits = 0;  // a visit returning nothing always goes below
  tree().ForEachBelow(nOdd, [&](uint32_t) { ++visits; });
  // odd itself and its two children.
  EXPECT_EQ(visits, 3u);
}

TEST_F(DirectoryTree, GetNodeBeyondTheEndIsAFreeRecord) {
  // The first index past the end, the one after it and a very large one, so a bounds check that
  // adds to the index and wraps round would be caught.
  for (uint32_t i : {uint32_t(kNodes), uint32_t(kNodes) + 1, 0xFFFFFFFEu}) {
    TTreeFileInfo n = tree().GetNode(i);
    EXPECT_EQ(n.Index, NotFound);
    EXPECT_TRUE(n.Path.empty());
    EXPECT_EQ(n.Entry, nullptr);
    EXPECT_TRUE(n.Children.empty());
    EXPECT_EQ(n.Parent, -1);
  }
  TTreeFileInfo copy = tree().GetNode(nData);
  EXPECT_EQ(copy.Entry, node(nData).Entry) << "the copy refers to the live entry";
}

TEST_F(DirectoryTree, FreedSlotsAreReusedLowestFirstAndCountNeverFalls) {
  // The child is unlinked before its node is freed; otherwise data would still list an index that
  // a later entry takes over.
  tree().RemoveChild(nData, nReadme);
  tree().FreeNode(nReadme);
  tree().FreeNode(nXLower);
  EXPECT_EQ(tree().Count(), kNodes);
  TTreeFileInfo freed = tree().GetNode(nXLower);
  EXPECT_EQ(freed.Index, NotFound);
  EXPECT_EQ(freed.Entry, nullptr);
  EXPECT_TRUE(freed.Path.empty());
  EXPECT_EQ(tree().FileCount(), 6u);

  // A root row is taken from the first row whose name is empty, even one
  // that holds leftovers after its NUL.
  uint32_t first = tree().AllocRootEntry();
  EXPECT_EQ(first, nXLower);
  EXPECT_EQ(node(first).RootSlot, 1u);
  EXPECT_EQ(node(first).Entry, &a->Entries[1]);
  // A row counts as used once it has a name. Without this line the next call would choose row 1
  // again.
  a->Entries[1].Name = "one";
  uint32_t second = tree().AllocRootEntry();
  EXPECT_EQ(second, nReadme);
  EXPECT_EQ(node(second).RootSlot, 3u);
  EXPECT_EQ(a->Entries[3].Attribs, 0u) << "the leftovers are cleared in memory";
  EXPECT_EQ(a->Entries[3].FirstCluster, 0u);
  a->Entries[3].Name = "three";
  // FreeNode gave back the node of x.BIN but not its root row: row 5 still has its name, so only
  // rows 1 and 3 were there to take.
  EXPECT_EQ(tree().AllocRootEntry(), NotFound) << "every row is in use";

  auto e = std::make_unique<TVFSEntry>();
  e->Name = "appended";
  // Both freed nodes are taken again by now, so the new one goes to the end.
  EXPECT_EQ(tree().AddOwnedNode(std::move(e), int32_t(nEmpty)), kNodes);
  EXPECT_EQ(tree().Count(), kNodes + 1);
  EXPECT_EQ(node(kNodes).Path, "empty\\appended");
  EXPECT_EQ(file(), before) << "none of this writes to the archive";
}

TEST_F(DirectoryTree, ARemovedChildLeavesAPlaceTheNextChildTakes) {
  tree().RemoveChild(nData, nMaps);
  // The place is kept as NotFound instead of closing the gap, so the children after it keep their
  // positions and thus their rows.
  EXPECT_EQ(node(nData).Children, (std::vector<uint32_t>{NotFound, nReadme}));
  EXPECT_EQ(tree().ChildCount(nData), 1u);
  tree().RemoveChild(nData, nMaps);  // not there any more: nothing happens
  // a.txt is a grandchild of data, not a child, so this call changes nothing either.
  tree().RemoveChild(nData, nA);
  EXPECT_EQ(node(nData).Children, (std::vector<uint32_t>{NotFound, nReadme}));

  auto e = std::make_unique<TVFSEntry>();
  e->Name = "late.txt";
  e->Attribs = vfaFile;
  e->FirstCluster = 12;
  uint32_t late = tree().AddOwnedNode(std::move(e), int32_t(nData));
  EXPECT_EQ(node(nData).Children, (std::vector<uint32_t>{late, nReadme}));
  EXPECT_EQ(tree().FindChild("LATE.TXT", nData), late);

  // Its row comes where the removed one stood.
  auto rows = tree().BuildDirData(nData);
  ASSERT_EQ(rows.size(), 176u);
  EXPECT_EQ(Slice(rows, 0, 88), EntryRow({"late.txt", vfaFile, 0, 12, 0, 0}));
  EXPECT_EQ(Slice(rows, 88, 88), EntryRow(fx.readme));

  // Several places: the lowest is filled first, then children are appended.
  tree().RemoveChild(nData, late);
  tree().RemoveChild(nData, nReadme);
  tree().AddChild(nData, nReadme);
  tree().AddChild(nData, late);
  EXPECT_EQ(node(nData).Children, (std::vector<uint32_t>{nReadme, late}));
  tree().AddChild(nData, nMaps);
  EXPECT_EQ(node(nData).Children, (std::vector<uint32_t>{nReadme, late, nMaps}));
}

TEST_F(DirectoryTree, BuildDirDataWritesLiveChildrenInChildrenOrder) {
  EXPECT_EQ(tree().BuildDirData(nMaps), DirData({fx.a, fx.b}));
  // The empty place produces no blank row: the data shrinks to the 88 bytes of B.txt.
  tree().RemoveChild(nMaps, nA);
  EXPECT_EQ(tree().BuildDirData(nMaps), DirData({fx.b}));
  EXPECT_TRUE(tree().BuildDirData(nEmpty).empty());
}

TEST_F(DirectoryTree, ChangedEntryIsRewrittenInPlaceWhenTheDirectoryKeepsItsSize) {
  TVFSEntry& e = *node(nA).Entry;
  e.Attribs = vfaFile | vfaCompressed;
  e.UnCompSize = 77;
  e.Size = 3;
  tree().UpdateParentDir(nA);

  auto f = file();
  TRawEntry changed = fx.a;
  // This is vfaFile | vfaCompressed written as a plain number, which pins the value on disk and
  // not just the names.
  changed.Attribs = 9;
  changed.UnCompSize = 77;
  changed.Size = 3;
  EXPECT_EQ(ChainBytes(f, {14, 15}), Padded(DirData({changed, fx.b}), 2 * S));
  // maps keeps its chain; its date changes in memory only, so neither its
  // row in data nor any table row is written.
  const TVFSEntry& maps = *node(nMaps).Entry;
  EXPECT_EQ(maps.FirstCluster, 14u);
  EXPECT_EQ(maps.Size, 176u);
  EXPECT_EQ(maps.Date, TodayDosDate());
  EXPECT_EQ(ChainBytes(f, {1, 2}), ChainBytes(before, {1, 2}));
  // Everything in front of the data area must be unchanged: the header, the root rows and the
  // cluster table.
  EXPECT_EQ(Slice(f, 0, fx.raw.DataOffset()), Slice(before, 0, fx.raw.DataOffset()));
  EXPECT_EQ(a->Header.Act_Num_Clusters, 15u);
}

TEST_F(DirectoryTree, AGrownNestedDirectoryGetsANewChainAndItsRowOneLevelUp) {
  uint32_t added = AddStoredChild(nMaps, "c.txt");
  // Clusters 12 and 13 are the lowest free ones, and the file's four bytes take the first.
  EXPECT_EQ(node(added).Entry->FirstCluster, 12u);
  tree().UpdateParentDir(added);

  // maps needs three clusters now: its old two are freed first, so it
  // takes 13, 14 and 15, the lowest free.
  const TVFSEntry& maps = *node(nMaps).Entry;
  EXPECT_EQ(maps.FirstCluster, 13u);
  EXPECT_EQ(maps.Size, 264u);
  EXPECT_EQ(maps.Date, TodayDosDate());
  auto f = file();
  EXPECT_EQ(Row(f, 12), std::make_pair(1u, ChainEnd));
  EXPECT_EQ(Row(f, 13), std::make_pair(1u, 14u));
  EXPECT_EQ(Row(f, 14), std::make_pair(1u, 15u));
  EXPECT_EQ(Row(f, 15), std::make_pair(1u, ChainEnd));
  // Had the new chain been chosen before the old one was freed, it would have been 13, 18 and 19.
  // A free 18 shows the order.
  EXPECT_EQ(Row(f, 18), std::make_pair(0u, 0u));
  TRawEntry c = AsRaw(*node(added).Entry);
  EXPECT_EQ(ChainBytes(f, {13, 14, 15}), Padded(DirData({fx.a, fx.b, c}), 3 * S));

  // data keeps its size: its data is rewritten in place with maps's new row,
  // and data's own root row stays as it was.
  TRawEntry mapsRow = fx.maps;
  mapsRow.FirstCluster = 13;
  mapsRow.Size = 264;
  mapsRow.Date = TodayDosDate();
  EXPECT_EQ(ChainBytes(f, {1, 2}), Padded(DirData({mapsRow, fx.readme}), 2 * S));
  EXPECT_EQ(Slice(f, fx.raw.EntryTableOffset(), 88 * 8),
            Slice(before, fx.raw.EntryTableOffset(), 88 * 8));
  // The 15 clusters of the fixture, one for c.txt, less the two old ones of maps, plus its three
  // new ones: 17.
  EXPECT_EQ(a->Header.Act_Num_Clusters, 15u + 1 - 2 + 3);
  EXPECT_EQ(tree().FindPath("data\\maps\\C.TXT"), added);
}

TEST_F(DirectoryTree, AChangedRootLevelDirectoryRewritesItsRootRow) {
  // z.txt itself takes cluster 12, which is why data continues in 13.
  uint32_t added = AddStoredChild(nData, "z.txt");
  tree().UpdateParentDir(added);

  const TVFSEntry& data = *node(nData).Entry;
  EXPECT_EQ(data.FirstCluster, 1u);  // freed 1 and 2, then 1, 2 and 13 are the lowest
  EXPECT_EQ(data.Size, 264u);
  auto f = file();
  EXPECT_EQ(Row(f, 2), std::make_pair(1u, 13u));
  EXPECT_EQ(Row(f, 13), std::make_pair(1u, ChainEnd));
  TRawEntry z = AsRaw(*node(added).Entry);
  EXPECT_EQ(ChainBytes(f, {1, 2, 13}), Padded(DirData({fx.maps, fx.readme, z}), 3 * S));
  // data starts at cluster 1 as before, so only the size and date of its row change. It has no
  // parent directory, so the row goes to the root table.
  TRawEntry dataRow = fx.data;
  dataRow.Size = 264;
  dataRow.Date = TodayDosDate();
  EXPECT_EQ(Slice(f, fx.raw.RootRowOffset(0), 88), EntryRow(dataRow));
  // The other seven rows stay byte for byte the same, including the leftovers in the free row 3.
  EXPECT_EQ(Slice(f, fx.raw.RootRowOffset(1), 88 * 7), Slice(before, fx.raw.RootRowOffset(1), 88 * 7));
}

TEST_F(DirectoryTree, AShrunkDirectoryMovesToTheLowestFreeClusters) {
  tree().RemoveChild(nMaps, nB);
  // The removed node still knows its parent, so it can name the directory to rewrite. This must
  // happen before the node is freed.
  tree().UpdateParentDir(nB);
  const TVFSEntry& maps = *node(nMaps).Entry;
  // One row needs one cluster. 14 and 15 are free again, but 12 is lower.
  EXPECT_EQ(maps.FirstCluster, 12u);
  EXPECT_EQ(maps.Size, 88u);
  auto f = file();
  EXPECT_EQ(Row(f, 12), std::make_pair(1u, ChainEnd));
  EXPECT_EQ(Row(f, 14), std::make_pair(0u, 0u));
  EXPECT_EQ(Row(f, 15), std::make_pair(0u, 0u));
  EXPECT_EQ(ChainBytes(f, {12}), Padded(DirData({fx.a}), S));
  EXPECT_EQ(a->Header.Act_Num_Clusters, 15u - 2 + 1);
}

TEST_F(DirectoryTree, RepeatedUpdatesLeaveWhatAFullRewriteWouldWrite) {
  // Rows of directories may carry an older date on disk: a directory
  // rewritten in place gets today's date in memory only.
  auto masked = [](std::vector<uint8_t> rows) {
    for (size_t r = 0; r + 88 <= rows.size(); r += 88)
      if (HasAttr(LoadU32(&rows[r + 68]), vfaDirectory)) std::fill_n(rows.begin() + long(r + 72), 4, 0);
    return rows;
  };
  // Compares each live directory that has data with what BuildDirData gives for it now, then the
  // whole cluster table on disk with the one in memory. Called after each step, so a failure names
  // the step that brought the two apart.
  auto check = [&](const std::string& step) {
    SCOPED_TRACE(step);
    auto f = file();
    for (uint32_t d = 0; d < tree().Count(); ++d) {
      const TTreeFileInfo& n = node(d);
      if (!n.IsLive() || !HasAttr(n.Entry->Attribs, vfaDirectory) || n.Entry->Size == 0) continue;
      std::vector<uint32_t> chain;
      // ChainOf gives rows counted from 0, while ChainBytes takes cluster numbers counted from 1.
      for (uint32_t row : a->ChainOf(*n.Entry)) chain.push_back(row + 1);
      auto onDisk = Slice(ChainBytes(f, chain), 0, n.Entry->Size);
      auto rebuilt = tree().BuildDirData(d);
      // Rebuilding gives the two whole rows, 176 bytes; on disk there are 226, the last 50 of them
      // zero.
      if (d == nOdd) rebuilt.resize(n.Entry->Size, 0);  // never rewritten: keeps its part row
      EXPECT_EQ(masked(onDisk), masked(rebuilt)) << n.Path;
    }
    for (uint32_t k = 0; k < a->ClusterRows().size(); ++k)
      ASSERT_EQ(Row(f, k + 1), std::make_pair(uint32_t(a->ClusterRows()[k].Used), a->ClusterRows()[k].Next))
          << "cluster " << k + 1;
  };
  // Changes a field that leaves the directory's size alone, so this takes the path that rewrites
  // in place.
  auto change = [&](uint32_t n, uint32_t uncomp) {
    node(n).Entry->UnCompSize = uncomp;
    tree().UpdateParentDir(n);
  };
  change(nA, 1);
  check("first change of a.txt");
  change(nB, 2);
  check("change of B.txt");
  uint32_t c = AddStoredChild(nMaps, "c.txt");
  tree().UpdateParentDir(c);
  check("c.txt appended");
  // Four rows are 352 bytes, which still fit three clusters, but the size kept in the row of maps
  // must follow.
  uint32_t d = AddStoredChild(nMaps, "d.txt");
  tree().UpdateParentDir(d);
  check("d.txt appended");
  change(nA, 3);
  change(c, 4);
  check("two more changes");
  tree().RemoveChild(nMaps, nB);
  tree().UpdateParentDir(nB);
  check("B.txt removed");
  // The place B.txt left is filled, so e.txt comes between a.txt and c.txt.
  uint32_t e = AddStoredChild(nMaps, "e.txt");
  tree().UpdateParentDir(e);
  check("e.txt in B.txt's place");
  change(e, 5);
  change(nReadme, 6);
  uint32_t top = AddStoredChild(nData, "top.txt");
  tree().UpdateParentDir(top);
  check("data grown");
  // Passing the directory itself rewrites data, where the row of maps stands, and not the contents
  // of maps.
  change(nMaps, 7);
  check("maps's own row changed");

  // What was written reopens to the same tree.
  a->WriteHeader(false);
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < tree().Count(); ++i)
    if (node(i).IsLive() && i != nB) paths.push_back(node(i).Path);
  a.reset();
  auto again = OpenArchive(dir / "a.vfs");
  ASSERT_TRUE(again->Damage().empty()) << again->Damage()[0].Path << ": " << again->Damage()[0].Reason;
  std::vector<std::string> reopened;
  for (uint32_t i = 0; i < again->Tree->Count(); ++i) reopened.push_back(again->Tree->Node(i).Path);
  // Reopening numbers the nodes afresh, breadth first, whereas the files added here came last in
  // the old tree. Sorting leaves only the paths to compare.
  std::sort(paths.begin(), paths.end());
  std::sort(reopened.begin(), reopened.end());
  EXPECT_EQ(reopened, paths);
  EXPECT_EQ(again->Tree->Node(again->Tree->FindPath("data\\maps\\c.txt")).Entry->UnCompSize, 4u);
  EXPECT_EQ(again->Tree->Node(again->Tree->FindPath("data\\maps")).Entry->UnCompSize, 7u);
  EXPECT_EQ(again->Header.Act_Num_Clusters, 32u - again->FreeClusterCount());
  EXPECT_EQ(StoredContents(*again, "data\\maps\\e.txt"), Bytes("new!"));
}

TEST_F(DirectoryTree, FreeClusterChainClearsEveryRowOfTheChain) {
  tree().FreeClusterChain(nMaps);
  auto f = file();
  EXPECT_EQ(Row(f, 14), std::make_pair(0u, 0u));
  EXPECT_EQ(Row(f, 15), std::make_pair(0u, 0u));
  EXPECT_EQ(Row(f, 16), std::make_pair(1u, ChainEnd)) << "children keep their chains";
  // Row 13 is cluster 14, the first of the chain.
  EXPECT_EQ(a->ClusterRows()[13].Next, 0u);
  EXPECT_EQ(a->Header.Act_Num_Clusters, 13u);
  EXPECT_EQ(node(nMaps).Entry->FirstCluster, 14u) << "the entry itself is left alone";
  // Row 11 is cluster 12, which was free already and is lower than the two just freed.
  EXPECT_EQ(a->FindFreeCluster(false), 11u);
  EXPECT_EQ(a->FindFreeCluster(true), 12u);
}

TEST_F(DirectoryTree, FreeClusterChainEndsOnALoopingChain) {
  // A loop made in memory: 7 -> 8 -> 7.
  a->SetClusterRow(7, 1, 7);
  tree().FreeClusterChain(nOdd);
  EXPECT_EQ(a->ClusterRows()[6].Next, 0u);
  EXPECT_EQ(a->ClusterRows()[7].Next, 0u);
  // Each of the two clusters is taken off the count once, 15 - 2, although the chain comes back to
  // the first.
  EXPECT_EQ(a->Header.Act_Num_Clusters, 13u);
  auto f = file();
  EXPECT_EQ(f.size(), before.size());
  EXPECT_EQ(Row(f, 9), std::make_pair(1u, ChainEnd));
}

TEST(DirectoryTreeNames, SixtyFiveCharacterNamesHaveNoNulAndReadBackWhole) {
  TTempDir dir;
  const std::string root65(65, 'R');
  // The last character differs in kind from the rest, so losing or skipping the 65th one shows in
  // the path and in the lookup.
  const std::string nested65 = std::string(64, 'n') + "Z";
  TRawArchive raw;
  raw.ClusterSize = S;
  auto child = raw.Put(nested65, {3}, Bytes("x"));
  auto rootRow = EntryRow(raw.PutDir(root65, {2}, {child}));
  // These bytes follow the name directly with no NUL between. A reader that looked for the end of
  // the name past its 65 bytes would take them in.
  rootRow[65] = 0x11, rootRow[66] = 0x22, rootRow[67] = 0x33;  // reserved bytes are ignored
  raw.SetRootRow(0, rootRow);
  raw.Write(dir / "a.vfs");

  auto a = OpenArchive(dir / "a.vfs");
  ASSERT_TRUE(a->Damage().empty());
  ASSERT_EQ(a->Tree->Count(), 2u);
  EXPECT_EQ(a->Tree->Node(0).Entry->Name, root65);
  EXPECT_EQ(a->Tree->Node(1).Path, root65 + "\\" + nested65);
  // Case is folded up to the last character: the small z here must match the stored Z.
  EXPECT_EQ(a->Tree->FindPath(std::string(65, 'r') + "\\" + std::string(64, 'N') + "z"), 1u);

  // Written back: 65 name bytes, then the 3 reserved bytes as zeros.
  a->Tree->WriteRootEntry(0);
  auto f = ViewBytes(*a);
  auto row = Slice(f, raw.RootRowOffset(0), 88);
  EXPECT_EQ(Slice(row, 0, 65), Bytes(root65));
  EXPECT_EQ(Slice(row, 65, 3), std::vector<uint8_t>(3, 0));
  // The 20 bytes from 68 on hold the numeric fields, and these come back as they were read.
  EXPECT_EQ(Slice(row, 68, 20), Slice(rootRow, 68, 20));

  // A longer name in memory is cut to the field's 65 characters.
  a->Tree->Node(1).Entry->Name = nested65 + "tail";
  EXPECT_EQ(Slice(a->Tree->BuildDirData(0), 0, 65), Bytes(nested65));
}
