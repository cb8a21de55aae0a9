// Deleting entries: what a deletion frees and rewrites on disk, whole
// subtrees, and the rows, node slots and child places that later additions
// take again.
#include <gtest/gtest.h>

#include <filesystem>

#include "ArchiveBytes.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;
using namespace vfs::test::bytes;

namespace {

namespace fs = std::filesystem;

// Cluster size of every archive here. A directory's data is 88 bytes per child row, so the small
// directories in these tests fit in one cluster.
constexpr uint32_t S = 512;

// Each test changes the archive through Tree() and then checks the bytes through a raw view, so
// the tree in memory and the file are verified separately. A parent of -1 means the root. Tests
// that compare ActNumClusters call WriteHeader first; the views taken without it are used only for
// rows, chains and names.
class DeleteFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateArchive(ArchivePath(), TGeometry{S, 256, 16, ""});
    a_ = OpenArchive(ArchivePath());
  }
  std::string ArchivePath() const { return dir_ / "del.vfs"; }
  TRawView Raw() const { return TRawView(ViewBytes(*a_)); }
  TVFSTree& Tree() { return *a_->Tree; }
  // The expectation is not fatal: on a missing path the test is marked as failed, but NotFound is
  // still returned to the caller.
  uint32_t Node(const std::string& path) {
    uint32_t n = Tree().FindPath(path);
    EXPECT_NE(n, NotFound) << path;
    return n;
  }
  // Every source file gets its own numbered directory, so a name can be used again without
  // overwriting an earlier source, and the entry is still named after the last path component.
  uint32_t Add(int32_t parent, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir_.Path() / ("src" + std::to_string(sources_++)) / name).string();
    WriteBytes(path, bytes);
    return Tree().AddFile(parent, path);
  }
  // The cast lets the result serve directly as a parent argument, which is signed because of -1.
  int32_t Dir(int32_t parent, const std::string& name) {
    return int32_t(Tree().FindOrCreateDir(parent, name));
  }
  void Reopen() {
    // The old archive is destroyed before the file is opened again. Assigning alone would open the
    // second while the first still existed.
    a_.reset();
    a_ = OpenArchive(ArchivePath());
  }
  // Every cluster number of an entry's chain and of everything below it.
  std::vector<uint32_t> ClustersBelow(const TRawView& raw, const TRawRow& e) {
    // The entry's own chain comes first, then each child's recursively. An empty directory still
    // adds its one cluster.
    std::vector<uint32_t> out = raw.Chain(e.FirstCluster);
    if (e.Attribs == vfaDirectory)
      for (const auto& c : raw.Children(e)) {
        auto more = ClustersBelow(raw, c);
        out.insert(out.end(), more.begin(), more.end());
      }
    return out;
  }

  // Declared before a_, so it is destroyed after it: the archive closes while the directory object
  // still exists.
  TTempDir dir_;
  std::unique_ptr<TVFSFile> a_;
  int sources_ = 0;
};

TEST_F(DeleteFilesTest, DeletingTheLastEntryLeavesAnEmptyDirectory) {
  int32_t d = Dir(-1, "d");
  Add(d, "x.bin", RandomBytes(1000, 1));
  int32_t a = Dir(-1, "a");
  int32_t b = Dir(a, "b");
  Add(b, "y.bin", RandomBytes(700, 2));
  a_->WriteHeader(false);
  const TRawView before = Raw();
  ASSERT_EQ(before.Root(0).Size, 88u);

  Tree().DeleteNode(Node("d\\x.bin"), false);
  Tree().DeleteNode(Node("a\\b\\y.bin"), false);
  a_->WriteHeader(false);
  const TRawView raw = Raw();

  // d: size 0 and one cluster, zero over what held x.bin's row before.
  TRawRow dir = raw.Root(0);
  EXPECT_EQ(dir.Size, 0u);
  ASSERT_EQ(raw.Chain(dir.FirstCluster).size(), 1u);
  EXPECT_EQ(raw.Row(dir.FirstCluster), std::make_pair(1u, 0xFFFFFFFFu));
  EXPECT_EQ(raw.Cluster(dir.FirstCluster), std::vector<uint8_t>(S, 0));
  // Looks up the cluster's number in the view taken before the deletions. Had it been zero
  // already, the check for zeros above would prove nothing.
  EXPECT_NE(before.Cluster(dir.FirstCluster), std::vector<uint8_t>(S, 0))
      << "the fixture should leave stale bytes in that cluster";

  // b, one level down: its row inside a's data now says size 0.
  TRawRow top = raw.Root(1);
  EXPECT_EQ(top.Size, 88u);
  TRawRow sub = raw.Children(top).at(0);
  EXPECT_EQ(sub.Name, "b");
  EXPECT_EQ(sub.Size, 0u);
  ASSERT_EQ(raw.Chain(sub.FirstCluster).size(), 1u);
  EXPECT_EQ(raw.Cluster(sub.FirstCluster), std::vector<uint8_t>(S, 0));

  // Left: d, a and b with one cluster each.
  EXPECT_EQ(raw.UsedRows(), 3u);
  EXPECT_EQ(raw.ActNumClusters(), 3u);
  EXPECT_EQ(Tree().FileCount(), 0u);
  Reopen();
  EXPECT_TRUE(a_->Damage().empty());
  EXPECT_EQ(Tree().ChildCount(Node("d")), 0u);
  EXPECT_EQ(Tree().ChildCount(Node("a\\b")), 0u);
}

TEST_F(DeleteFilesTest, DeletingADirectoryTakesEverythingBelowIt) {
  struct Case {
    const char* what;
    std::string path;  // the directory deleted
  };
  for (const Case& c : {Case{"a root-level directory", "t"}, Case{"a nested directory", "t\\s"}}) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh archive at the same path, so the old one must be closed before
    // the file is created again.
    a_.reset();
    CreateArchive(ArchivePath(), TGeometry{S, 256, 16, ""});
    a_ = OpenArchive(ArchivePath());
    const auto keep = RandomBytes(1300, 1);
    Add(-1, "keep.bin", keep);
    int32_t t = Dir(-1, "t");
    Add(t, "f1", RandomBytes(600, 2));
    uint32_t gone = Add(t, "gone", RandomBytes(100, 3));
    int32_t s = Dir(t, "s");
    Add(s, "f2", CompressibleBytes(9000, 4));
    int32_t deep = Dir(s, "deep");
    Add(deep, "f3", RandomBytes(2000, 5));
    Dir(deep, "empty");
    // In memory t now has the places f1, -1, s, while its data on disk holds only the rows f1 and
    // s. That is why s is child 1 in the raw view below.
    Tree().DeleteNode(gone, false);  // leaves a -1 place in t
    a_->WriteHeader(false);
    const auto beforeBytes = ReadBytes(ArchivePath());
    const TRawView before(beforeBytes);
    const uint32_t files = Tree().FileCount();
    const bool atRoot = c.path == "t";

    TRawRow target = atRoot ? before.Root(1) : before.Children(before.Root(1)).at(1);
    ASSERT_EQ(target.Name, atRoot ? "t" : "s");
    // Collected from the earlier view, because the deletion zeroes these table rows and the chains
    // can't be followed afterwards.
    const std::vector<uint32_t> freed = ClustersBelow(before, target);

    Tree().DeleteNode(Node(c.path), false);
    a_->WriteHeader(false);
    const auto afterBytes = ReadBytes(ArchivePath());
    const TRawView raw(afterBytes);

    for (uint32_t n : freed) EXPECT_EQ(raw.Row(n), std::make_pair(0u, 0u)) << "cluster " << n;
    // Only files count, not directories: f1, f2 and f3 go with t, but only f2 and f3 with s.
    EXPECT_EQ(Tree().FileCount(), files - (atRoot ? 3 : 2));
    EXPECT_EQ(Tree().FindPath(c.path + "\\deep\\f3"), NotFound);
    EXPECT_EQ(Tree().FindPath("t\\s\\deep\\empty"), NotFound);
    EXPECT_EQ(afterBytes.size(), beforeBytes.size()) << "an archive never shrinks";
    EXPECT_EQ(raw.Stored(raw.Root(0)), keep);

    if (atRoot) {
      // Nothing moves: only the freed rows, the root row and the header change.
      EXPECT_EQ(raw.RootRowBytes(1), std::vector<uint8_t>(88, 0));
      EXPECT_EQ(raw.ActNumClusters(), before.ActNumClusters() - freed.size());
      std::vector<std::pair<uint64_t, uint64_t>> allowed = {
          {28, 16}, {48 + 256, 4}, {raw.RootRowOffset(1), 88}};
      // Table rows are 8 bytes and clusters count from 1, so cluster 5 has its row 32 bytes into
      // the table. The contents of freed clusters are not in the list, so a deletion must leave
      // them as they were.
      for (uint32_t n : freed) allowed.push_back({raw.ClusterTable + 8ull * (n - 1), 8});
      ExpectChangesOnlyWithin(beforeBytes, afterBytes, allowed);
    } else {
      // t is one row shorter, so it got a new chain and its row was rewritten.
      TRawRow top = raw.Root(1);
      EXPECT_EQ(top.Size, 88u);
      EXPECT_EQ(raw.ChildNames(top), std::vector<std::string>{"f1"});
      uint32_t lowestFree = 0;
      for (uint32_t n = 1; n <= before.C && !lowestFree; ++n) {
        // A cluster is available if it was free before, was freed with s, or was t's own old one,
        // which is released before the new chain is chosen. The result must not be one of the
        // freed clusters, or the loop above that expects zero rows for them would fail.
        bool willBeFree = before.Row(n).second == 0 ||
                          std::find(freed.begin(), freed.end(), n) != freed.end() ||
                          n == before.Root(1).FirstCluster;
        if (willBeFree) lowestFree = n;
      }
      EXPECT_EQ(top.FirstCluster, lowestFree);
      // t needs one cluster both for two rows (176 bytes) and for one (88), so replacing its chain
      // does not change the count.
      EXPECT_EQ(raw.UsedRows(), before.UsedRows() - freed.size());
      EXPECT_EQ(raw.ActNumClusters(), raw.UsedRows());
    }
    Reopen();
    EXPECT_TRUE(a_->Damage().empty());
  }
}

TEST_F(DeleteFilesTest, FreedRowsSlotsAndPlacesAreTakenAgain) {
  // Root rows: the lowest empty one is taken again.
  uint32_t r0 = Add(-1, "r0", RandomBytes(100, 1));
  uint32_t r1 = Add(-1, "r1", RandomBytes(1500, 2));
  Add(-1, "r2", RandomBytes(100, 3));
  // Read before the deletion, since the slot is later taken by another entry.
  const uint32_t r1First = Tree().Node(r1).Entry->FirstCluster;
  Tree().DeleteNode(r1, false);
  // Smaller than r1 was, so it fits into the clusters r1 gave up and starts at the same one.
  uint32_t fresh = Add(-1, "fresh", RandomBytes(600, 4));
  EXPECT_EQ(fresh, r1) << "the freed node slot";
  EXPECT_EQ(Tree().Node(fresh).RootSlot, 1u);
  EXPECT_EQ(Tree().Node(fresh).Entry->FirstCluster, r1First) << "the freed clusters";

  // Node slots: the lowest free one first, then appended.
  int32_t d = Dir(-1, "d");
  uint32_t a = Add(d, "a", RandomBytes(10, 5));
  uint32_t b = Add(d, "b", RandomBytes(10, 6));
  uint32_t c = Add(d, "c", RandomBytes(10, 7));
  Tree().DeleteNode(c, false);
  // Slots are freed in the order c, r0, b but taken again as r0, b, c, which shows that the lowest
  // index wins and not the latest freed. Root row 0 stays empty from here on, and d keeps root row
  // 3.
  Tree().DeleteNode(r0, false);
  Tree().DeleteNode(b, false);
  EXPECT_EQ(Raw().ChildNames(Raw().Root(3)), (std::vector<std::string>{"a"}));
  // Count includes the three free slots, so it is also the index of the first appended node.
  const uint32_t count = Tree().Count();
  uint32_t x = Add(d, "x", RandomBytes(10, 8));
  uint32_t y = Add(d, "y", RandomBytes(10, 9));
  uint32_t z = Add(d, "z", RandomBytes(10, 10));
  uint32_t w = Add(d, "w", RandomBytes(10, 11));
  EXPECT_EQ(x, r0);
  EXPECT_EQ(y, b);
  EXPECT_EQ(z, c);
  EXPECT_EQ(w, count) << "no free slot left: appended";

  // Children places: each new child takes the first -1 place, so its row
  // comes where the removed one stood.
  const auto& children = Tree().Node(uint32_t(d)).Children;
  // The places went from a, b, c to a, -1, -1. x and y fill the gaps, then z and w go at the end.
  EXPECT_EQ(children, (std::vector<uint32_t>{a, x, y, z, w}));
  a_->WriteHeader(false);
  TRawView raw = Raw();
  EXPECT_EQ(raw.ChildNames(raw.Root(3)), (std::vector<std::string>{"a", "x", "y", "z", "w"}));

  Tree().DeleteNode(a, false);
  Tree().DeleteNode(y, false);
  // The places are now -1, x, -1, z, w, so p takes the first and q the third.
  uint32_t p = Add(d, "p", RandomBytes(10, 12));
  uint32_t q = Add(d, "q", RandomBytes(10, 13));
  a_->WriteHeader(false);
  raw = Raw();
  EXPECT_EQ(raw.ChildNames(raw.Root(3)), (std::vector<std::string>{"p", "x", "q", "z", "w"}));
  EXPECT_EQ(Tree().Node(uint32_t(d)).Children, (std::vector<uint32_t>{p, x, q, z, w}));
  Reopen();
  EXPECT_TRUE(a_->Damage().empty());
  EXPECT_EQ(StoredContents(*a_, "d\\q"), RandomBytes(10, 13));
}

// Lookup ignores case, and a path that matches nothing changes no byte of the file.
TEST_F(DeleteFilesTest, DeleteByPathFindsAnySpellingAndIgnoresMissingPaths) {
  int32_t d = Dir(-1, "Data");
  Add(d, "Map.bin", RandomBytes(700, 1));
  Add(d, "other", RandomBytes(50, 2));
  a_->WriteHeader(false);
  const auto before = ReadBytes(ArchivePath());

  Tree().DeleteByPath("data\\nothing", false);
  Tree().DeleteByPath("Data/Map.bin", false);  // "/" is no separator
  EXPECT_EQ(ReadBytes(ArchivePath()), before);

  // Nested mode below the root leaves the directory's data as it was: the
  // caller rewrites it.
  const TRawView old(before);
  // Taken from the old view so that the file's chain can still be followed after its table rows
  // are zeroed.
  const TRawRow map = old.Children(old.Root(0)).at(0);
  Tree().DeleteByPath("DATA\\MAP.BIN", true);
  EXPECT_EQ(Tree().FindPath("data\\map.bin"), NotFound);
  TRawView raw = Raw();
  EXPECT_EQ(raw.ChildNames(raw.Root(0)), (std::vector<std::string>{"Map.bin", "other"}));
  // The clusters are free although the directory's data still lists Map.bin, so that row points at
  // freed clusters until the directory is rewritten.
  for (uint32_t n : old.Chain(map.FirstCluster)) EXPECT_EQ(raw.Row(n), std::make_pair(0u, 0u));

  // In top-level mode the directory loses the row at once.
  Tree().DeleteByPath("data\\OTHER", false);
  raw = Raw();
  // The rewrite takes its rows from the children in memory, so the stale Map.bin row disappears
  // together with other.
  EXPECT_TRUE(raw.ChildNames(raw.Root(0)).empty());
  EXPECT_EQ(raw.Root(0).Size, 0u);
}

}  // namespace
