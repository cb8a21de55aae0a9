// Storing files and folders: the choice between raw and compressed data,
// where new entries and their data land, replacing by name, merging
// folders, cut names, and the checks that keep a stored entry safe when a
// request can't be carried out.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "ArchiveBytes.h"
#include "ArchiveCheck.h"
#include "FaultInjection.h"
#include "FileInterface.h"
#include "Requests.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;
using namespace vfs::test::bytes;

namespace {

namespace fs = std::filesystem;

// Bytes drawn from a small alphabet: they shrink a little under deflate,
// so a length can be found at which the framed form is just as long.
std::vector<uint8_t> LowEntropyBytes(size_t count, uint32_t seed) {
  // The standard fixes what std::mt19937 yields for a seed, so the same bytes come out on every
  // run and platform.
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(count);
  // 180 equally likely values carry about 7.5 bits each, so Huffman coding saves roughly 6
  // percent. On short input the tables cost more than that and on longer input less, which is why
  // the break-even length can be searched for.
  for (auto& b : out) b = uint8_t(rng() % 180);
  return out;
}

// ---------------------------------------------------------------------------

class AddFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_.Path() / "src"); }

  // Recreates the file at the same path each time. A test that calls this in a loop resets a_ at
  // the end of each round, so that no open archive object is left over the file being recreated.
  void Create(uint32_t clusterSize, uint32_t clusters, int32_t rootEntries) {
    CreateArchive(ArchivePath(), TGeometry{clusterSize, clusters, rootEntries, ""});
    a_ = OpenArchive(ArchivePath());
  }
  std::string ArchivePath() const { return dir_ / "test.vfs"; }
  void Reopen() {
    // Assigning alone would open the new object before the old one is destroyed. The reset makes
    // sure the file is let go first, and that what the tests see afterwards was read back from
    // disk.
    a_.reset();
    a_ = OpenArchive(ArchivePath());
  }
  // Builds a fresh view from the file's bytes at each call, independent of the tree in memory. A
  // view taken earlier therefore keeps showing the older state, which several tests use for before
  // and after comparisons.
  TRawView Raw() const { return TRawView(ArchivePath()); }
  TVFSTree& Tree() { return *a_->Tree; }
  const TVFSEntry& EntryOf(const std::string& path) {
    uint32_t n = Tree().FindPath(path);
    EXPECT_NE(n, NotFound) << path;
    return *Tree().Node(n).Entry;
  }

  // A source file on disk, in a folder of its own so names can repeat.
  std::string Source(const std::string& name, const std::vector<uint8_t>& bytes,
                     const std::string& folder = "src") {
    std::string path = (dir_.Path() / folder / name).string();
    WriteBytes(path, bytes);
    return path;
  }
  // The entry takes its name from the source file, so two sources called a.txt and A.TXT are
  // needed for a replacement. The counter gives each call its own folder (src0, src1 and so on),
  // so a later source never overwrites an earlier one.
  uint32_t Add(int32_t parent, const std::string& name, const std::vector<uint8_t>& bytes) {
    return Tree().AddFile(parent, Source(name, bytes, "src" + std::to_string(sourceCount_++)));
  }
  // Leaves the lowest clusters free but full of stale bytes, so that zero
  // padding written later is seen.
  void Garble(uint32_t clusters) {
    // Random bytes don't shrink, so they are stored raw and fill exactly the requested number of
    // clusters. Deleting the node frees the clusters but leaves their bytes in the file.
    uint32_t n = Add(-1, "garble.tmp", RandomBytes(size_t(clusters) * a_->Header.Cluster_Size, 99));
    Tree().DeleteNode(n, false);
  }

  // Members are destroyed in reverse order, so a_ lets go of the archive before the folder object
  // that holds its file goes away.
  TTempDir dir_;
  std::unique_ptr<TVFSFile> a_;
  int sourceCount_ = 0;
};

// --- the stored form --------------------------------------------------------------

TEST_F(AddFilesTest, StoredFormFollowsTheFramedLength) {
  // Data whose framed pieces come out exactly as long as the data itself,
  // and data one byte over that.
  std::vector<uint8_t> equal, overByOne;
  // 6000 bytes stay well under the 50000 bytes of one piece, so the framed form of each candidate
  // is a single piece with a single 4-byte prefix. The search stops once both lengths are found.
  std::vector<uint8_t> pool = LowEntropyBytes(6000, 1);
  for (size_t n = 200; n < pool.size() && (equal.empty() || overByOne.empty()); ++n) {
    // The framed form is 4 bytes plus the zlib stream. At n = 1000, for example, a 996-byte stream
    // is a tie and a 997-byte stream is one byte over.
    long framed = long(4 + ZlibLevel9(pool.data(), n).size());
    if (framed == long(n) && equal.empty()) equal.assign(pool.begin(), pool.begin() + long(n));
    if (framed == long(n) + 1 && overByOne.empty())
      overByOne.assign(pool.begin(), pool.begin() + long(n));
  }
  ASSERT_FALSE(equal.empty()) << "no length found whose framed form equals it";
  ASSERT_FALSE(overByOne.empty()) << "no length found whose framed form is one byte longer";

  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool compressed;
    std::vector<size_t> pieces;  // input bytes each piece stands for
  };
  // The tie is expected to be stored compressed, and one byte over it raw. The sizes around 50000
  // pin the piece boundary: 50001 bytes must give pieces of 50000 and 1, not one larger piece.
  const std::vector<Case> cases = {
      {"empty file", {}, false, {}},
      {"random bytes that don't shrink", RandomBytes(60000, 7), false, {}},
      {"a short text that can't shrink", {'h', 'e', 'l', 'l', 'o'}, false, {}},
      {"framed pieces exactly as long as the data", equal, true, {equal.size()}},
      {"framed pieces one byte longer than the data", overByOne, false, {}},
      {"50000 bytes: one piece", CompressibleBytes(50000, 3), true, {50000}},
      {"50001 bytes: two pieces", CompressibleBytes(50001, 3), true, {50000, 1}},
      {"120000 bytes: three pieces", CompressibleBytes(120000, 4), true, {50000, 50000, 20000}},
  };
  const uint32_t S = 512;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Create(S, 1024, 16);
    // 130 clusters of 512 bytes are 66560 bytes, more than the 118 clusters that the 60000 raw
    // bytes need. The last cluster of that case thus lands on stale bytes, and missing zero
    // padding would show.
    Garble(130);
    uint32_t node = Add(-1, "file.dat", c.data);
    a_->WriteHeader(false);

    TExpected x = ExpectedStorage(c.data);
    // Guards the table itself: if the data compressed differently than the case says, the checks
    // below would be testing something else.
    ASSERT_EQ(x.Compressed, c.compressed) << "the case's data isn't what it claims to be";
    TRawView raw = Raw();
    TRawRow row = raw.Root(0);
    EXPECT_EQ(row.Name, "file.dat");
    // 1 marks a file and 8 is added when its data is compressed, giving 9. The uncompressed size
    // is filled in just for compressed data and stays 0 for raw data, even though the file isn't
    // empty.
    EXPECT_EQ(row.Attribs, c.compressed ? 9u : 1u);
    EXPECT_EQ(row.Size, x.Stored.size());
    EXPECT_EQ(row.UnCompSize, c.compressed ? c.data.size() : 0u);
    EXPECT_EQ(row.Date, TodayAtMidnight());

    // The chain takes the lowest clusters, one after the other, and the
    // last one is zero after the data.
    uint32_t clusters = std::max<uint32_t>(1, uint32_t((x.Stored.size() + S - 1) / S));
    // An empty file still owns one cluster, hence the minimum of 1. 60000 raw bytes give (60000 +
    // 511) / 512 = 118 clusters.
    std::vector<uint32_t> chain = raw.Chain(row.FirstCluster);
    ASSERT_EQ(chain.size(), clusters);
    for (uint32_t k = 0; k < clusters; ++k) {
      EXPECT_EQ(chain[k], k + 1);
      // A table row is a pair of a used mark and the next cluster's number, with 0xFFFFFFFF ending
      // the chain. Cluster numbers in the raw view start at 1, so chain index k stands for cluster
      // k + 1.
      EXPECT_EQ(raw.Row(k + 1), std::make_pair(1u, k + 1 < clusters ? k + 2 : 0xFFFFFFFFu));
    }
    // The row after the chain must be free again. A link left there would mean the deleted filler
    // file wasn't fully released or the new chain ran too far.
    EXPECT_EQ(raw.Row(clusters + 1).second, 0u);
    std::vector<uint8_t> tail = raw.Cluster(clusters);
    // Bytes used in the last cluster: for 60000 raw bytes that is 60000 - 117 * 512 = 96, so the
    // other 416 must be zero. For the empty file it is 0 and the whole cluster is checked.
    size_t used = x.Stored.size() - size_t(clusters - 1) * S;
    EXPECT_TRUE(std::all_of(tail.begin() + long(used), tail.end(), [](uint8_t b) {
      return b == 0;
    })) << "the last cluster isn't zero after the data";
    EXPECT_EQ(raw.Stored(row), x.Stored);
    EXPECT_EQ(raw.ActNumClusters(), clusters);

    if (c.compressed) {
      std::vector<uint8_t> decoded;
      // Takes the stored bytes apart piece by piece and collects the decoded data, so both the
      // split and the contents are checked without going through the archive's own reader.
      EXPECT_EQ(PieceLengths(raw.Stored(row), &decoded), c.pieces);
      EXPECT_EQ(decoded, c.data);
    }
    EXPECT_EQ(StoredContents(*a_, "file.dat"), c.data);
    EXPECT_EQ(Tree().Node(node).Entry->Size, x.Stored.size());
    a_.reset();
  }
}

// Pins the on-disk layout byte for byte, with literal offsets and sizes instead of values taken
// from the code under test. A change that moves a field fails here even if writer and reader still
// agree with each other.
TEST_F(AddFilesTest, ATenByteFileAtTheRootOfADefaultArchive) {
  Create(4096, 12800, 64);
  Add(-1, "a.txt", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  a_->WriteHeader(false);
  auto bytes = ReadBytes(ArchivePath());
  // 308 bytes before the cluster table, 12800 table rows of 8 bytes (102400), 64 root rows of 88
  // bytes (5632) and one cluster of 4096 add up to 112436. The file reaches just to the end of the
  // used cluster, not to the full 12800.
  ASSERT_EQ(bytes.size(), 112436u);

  // An 88-byte row: the name field fills the first 68 bytes and five 32-bit fields follow. The
  // date sits at 72 and the stored size at 80; 68 and 76 hold the attribute and the first cluster,
  // both 1 here. The last field stays 0 because the data is raw.
  std::vector<uint8_t> row(88, 0);
  std::memcpy(row.data(), "a.txt", 5);
  StoreU32(&row[68], 1);
  StoreU32(&row[72], uint32_t(TodayAtMidnight()));
  StoreU32(&row[76], 1);
  StoreU32(&row[80], 10);
  TRawView raw(bytes);
  EXPECT_EQ(raw.RootRowBytes(0), row);
  // The table row of cluster 1, the first in the table: used, and the end of its chain.
  EXPECT_EQ(raw.Slice(308, 8), (std::vector<uint8_t>{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  std::vector<uint8_t> cluster(4096, 0);
  std::memcpy(cluster.data(), "0123456789", 10);
  EXPECT_EQ(raw.Cluster(1), cluster);
  EXPECT_EQ(raw.ActNumClusters(), 1u);
}

// --- replacing by name --------------------------------------------------------------

TEST_F(AddFilesTest, SameNameInOtherCaseIsReplacedInPlaceBelowTheRoot) {
  const uint32_t S = 512;
  Create(S, 256, 16);
  // The file's cluster is freed again below, which leaves a hole under the directory. The
  // replacement can then show that new data takes the lowest free cluster rather than just reusing
  // the old chain.
  uint32_t tmp = Add(-1, "tmp.bin", RandomBytes(S, 1));        // cluster 1
  int32_t maps = int32_t(Tree().FindOrCreateDir(-1, "maps"));  // cluster 2
  Add(maps, "a.txt", RandomBytes(1100, 2));                    // clusters 3-5
  Add(maps, "b.dat", RandomBytes(600, 3));                     // clusters 6-7
  Add(maps, "c.txt", RandomBytes(100, 4));                     // cluster 8
  Tree().DeleteNode(tmp, false);                               // cluster 1 free again
  a_->WriteHeader(false);
  const auto before = ReadBytes(ArchivePath());
  TRawView old(before);
  // tmp.bin had root row 0, which is now empty, so the directory is in row 1. These assertions fix
  // the cluster numbers that the later checks depend on.
  ASSERT_EQ(old.Root(1).Name, "maps");
  ASSERT_EQ(old.Root(1).FirstCluster, 2u);
  ASSERT_EQ(old.ChildNames(old.Root(1)), (std::vector<std::string>{"a.txt", "b.dat", "c.txt"}));
  ASSERT_EQ(old.Chain(old.Children(old.Root(1))[0].FirstCluster), (std::vector<uint32_t>{3, 4, 5}));
  // Remembers the node slot of a.txt, the first child, to tell it apart later from the slot the
  // new node gets.
  const uint32_t placeNode = Tree().Node(uint32_t(maps)).Children[0];

  const auto replacement = RandomBytes(700, 5);
  // 700 bytes need two clusters. With 1 free from the start and 3 to 5 released by the old a.txt,
  // the two lowest are 1 and 3.
  uint32_t node = Add(maps, "A.TXT", replacement);
  a_->WriteHeader(false);
  const auto after = ReadBytes(ArchivePath());
  TRawView now(after);

  // The old clusters went first, so the new data takes clusters 1 and 3.
  TRawRow dir = now.Root(1);
  EXPECT_EQ(dir.FirstCluster, 2u);
  // Three rows of 88 bytes. A replacement that appended a row, or left the old one behind, would
  // give 352.
  EXPECT_EQ(dir.Size, 264u);
  std::vector<TRawRow> rows = now.Children(dir);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Name, "A.TXT");
  EXPECT_EQ(rows[0].FirstCluster, 1u);
  EXPECT_EQ(rows[0].Size, 700u);
  EXPECT_EQ(rows[0].Attribs, 1u);
  EXPECT_EQ(now.Chain(1), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(now.Row(1), std::make_pair(1u, 3u));
  EXPECT_EQ(now.Row(3), std::make_pair(1u, 0xFFFFFFFFu));
  EXPECT_EQ(now.Row(4), std::make_pair(0u, 0u));
  EXPECT_EQ(now.Row(5), std::make_pair(0u, 0u));
  EXPECT_EQ(now.Stored(rows[0]), replacement);
  // The old file gave up three clusters and the new one took two, so the count in the header drops
  // from 7 to 6.
  EXPECT_EQ(now.ActNumClusters(), old.ActNumClusters() - 1);

  // The directory was rewritten in place: only its first row changed, and
  // neither its own root row nor the other entries were touched.
  std::vector<std::pair<uint64_t, uint64_t>> allowed = {
      {28, 16},                   // digest
      {48 + 256, 4},              // Act_Num_Clusters
      {now.ClusterTable, 8 * 5},  // rows of clusters 1 to 5
      {now.ClusterOffset(1), S},  // new data
      {now.ClusterOffset(3), S},
      {now.ClusterOffset(2), 88},  // the directory's first row
  };
  // Clusters 4 and 5 are freed, but their data areas are not in the list: freeing clears their
  // table rows and leaves the bytes alone.
  ExpectChangesOnlyWithin(before, after, allowed);
  EXPECT_EQ(now.RootRowBytes(1), old.RootRowBytes(1));

  // In memory the new node sits in the replaced child's place, and the path
  // carries the new spelling.
  EXPECT_EQ(Tree().Node(uint32_t(maps)).Children[0], node);
  // Makes the next check mean something: the slot of the old a.txt differs from the freed slot of
  // tmp.bin, so the new node demonstrably took the latter.
  EXPECT_NE(placeNode, tmp);
  EXPECT_EQ(node, tmp) << "the new node takes the lowest free slot";
  EXPECT_EQ(Tree().Node(node).Path, "maps\\A.TXT");
  // Lookup ignores case in every part of the path, although the path itself keeps the spelling it
  // was stored with.
  EXPECT_EQ(Tree().FindPath("MAPS\\a.txt"), node);
  Reopen();
  EXPECT_EQ(StoredContents(*a_, "maps\\a.txt"), replacement);
}

// Unlike a child inside a directory, a replaced root entry doesn't keep its position. Its old row
// is cleared and the new entry goes to the first empty one, here row 0, which the deleted
// first.bin left behind.
TEST_F(AddFilesTest, SameNameAtTheRootTakesTheLowestEmptyRow) {
  Create(512, 256, 16);
  uint32_t first = Add(-1, "first.bin", RandomBytes(100, 1));
  Add(-1, "Data.bin", RandomBytes(2000, 2));
  Add(-1, "last.bin", RandomBytes(100, 3));
  Tree().DeleteNode(first, false);
  a_->WriteHeader(false);

  const auto data = RandomBytes(900, 4);
  Add(-1, "DATA.BIN", data);
  a_->WriteHeader(false);
  TRawView raw = Raw();
  EXPECT_EQ(raw.Root(0).Name, "DATA.BIN");
  // The old row has to be cleared completely; anything left in it would be a second entry for the
  // same name.
  EXPECT_EQ(raw.RootRowBytes(1), std::vector<uint8_t>(88, 0));
  EXPECT_EQ(raw.Root(2).Name, "last.bin");
  // first.bin's cluster 1 and the old data's first cluster 2 are the lowest free.
  EXPECT_EQ(raw.Chain(raw.Root(0).FirstCluster), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(raw.Stored(raw.Root(0)), data);
  EXPECT_EQ(Tree().FileCount(), 2u);
}

// The old directory's whole subtree has to go: two files, a sub-directory and their chains. The
// test looks for leftovers in the paths, in the file count and in the cluster table, both at the
// root and one level down.
TEST_F(AddFilesTest, AFileReplacesADirectoryWithEverythingBelowIt) {
  const uint32_t S = 512;
  struct Case {
    const char* what;
    bool nested;
  };
  for (const Case c : {Case{"at the root", false}, Case{"inside a directory", true}}) {
    SCOPED_TRACE(c.what);
    Create(S, 256, 16);
    const auto keep = RandomBytes(700, 1);
    Add(-1, "keep.bin", keep);
    int32_t parent = c.nested ? int32_t(Tree().FindOrCreateDir(-1, "top")) : -1;
    if (c.nested) Add(parent, "before.txt", RandomBytes(50, 9));
    int32_t data = int32_t(Tree().FindOrCreateDir(parent, "data"));
    // Neighbours on both sides of the directory show that the new file takes its position among
    // the children and isn't moved to the end.
    if (c.nested) Add(parent, "after.txt", RandomBytes(50, 10));
    Add(data, "a.txt", RandomBytes(1500, 2));
    int32_t sub = int32_t(Tree().FindOrCreateDir(data, "sub"));
    Add(sub, "b.txt", RandomBytes(3000, 3));
    a_->WriteHeader(false);
    const uint32_t filesBefore = Tree().FileCount();
    TRawView old = Raw();
    const uint32_t topRowsBefore = c.nested ? old.Root(1).Size : 0;

    const auto file = CompressibleBytes(5000, 4);
    Add(parent, "DATA", file);
    a_->WriteHeader(false);

    const std::string prefix = c.nested ? "top\\" : "";
    uint32_t node = Tree().FindPath(prefix + "data");
    ASSERT_NE(node, NotFound);
    EXPECT_TRUE(HasAttr(Tree().Node(node).Entry->Attribs, vfaFile));
    EXPECT_EQ(Tree().Node(node).Entry->Name, "DATA");
    EXPECT_EQ(Tree().FindPath(prefix + "data\\a.txt"), NotFound);
    EXPECT_EQ(Tree().FindPath(prefix + "data\\sub"), NotFound);
    EXPECT_EQ(Tree().FindPath(prefix + "data\\sub\\b.txt"), NotFound);
    // The two files below the directory go and one file comes. At the root that is 3 - 2 + 1 = 2,
    // in the nested case 5 - 2 + 1 = 4.
    EXPECT_EQ(Tree().FileCount(), filesBefore - 2 + 1);

    // Only keep.bin, the new file and the directories on the way own clusters.
    TRawView raw = Raw();
    // Adds up the chain lengths of everything that should still exist. Comparing this sum with the
    // used table rows and with the header's count reveals a cluster that stayed marked as used
    // after its owner was deleted.
    uint32_t expectedUsed = uint32_t(raw.Chain(raw.Root(0).FirstCluster).size());
    if (c.nested) {
      TRawRow top = raw.Root(1);
      EXPECT_EQ(top.Size, topRowsBefore) << "the directory keeps its length";
      EXPECT_EQ(raw.ChildNames(top), (std::vector<std::string>{"before.txt", "DATA", "after.txt"}));
      expectedUsed += uint32_t(raw.Chain(top.FirstCluster).size());
      for (const auto& r : raw.Children(top))
        expectedUsed += uint32_t(raw.Chain(r.FirstCluster).size());
      // The second child must be the new file, so its stored form is compared at that position.
      EXPECT_EQ(raw.Stored(raw.Children(top)[1]), ExpectedStorage(file).Stored);
    } else {
      TRawRow row = raw.Root(1);
      EXPECT_EQ(row.Name, "DATA");
      EXPECT_EQ(row.Attribs, 9u);
      expectedUsed += uint32_t(raw.Chain(row.FirstCluster).size());
    }
    EXPECT_EQ(raw.UsedRows(), expectedUsed);
    EXPECT_EQ(raw.ActNumClusters(), expectedUsed);
    Reopen();
    EXPECT_TRUE(a_->Damage().empty());
    EXPECT_EQ(StoredContents(*a_, "keep.bin"), keep);
    EXPECT_EQ(StoredContents(*a_, prefix + "DATA"), file);
    a_.reset();
  }
}

// --- folders --------------------------------------------------------------------------

// The names of a folder's items in the order the file system gives them.
std::vector<std::string> DiskOrder(const fs::path& folder) {
  // readdir promises no particular order, so a test can't hard-code one. It asks for the order of
  // the very folder that is then added. A folder that can't be opened gives an empty list.
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

// Merging works item by item: a file of the same name is replaced, a sub-directory of the same
// name is entered, new items are appended, and entries that have no counterpart on disk stay as
// they are.
TEST_F(AddFilesTest, AFolderMergesIntoTheDirectoryOfItsName) {
  const uint32_t S = 512;
  Create(S, 512, 16);
  const auto keep = RandomBytes(800, 1), oldOld = RandomBytes(300, 3);
  uint32_t pack = Tree().FindOrCreateDir(-1, "pack");
  Add(int32_t(pack), "keep.txt", keep);
  Add(int32_t(pack), "same.txt", RandomBytes(1200, 2));
  uint32_t sub = Tree().FindOrCreateDir(int32_t(pack), "sub");
  Add(int32_t(sub), "old.txt", oldOld);
  // The filler takes the lowest 20 free clusters, which are the next ones that the added folder
  // will be stored in.
  Garble(20);
  a_->WriteHeader(false);
  // Keeps the state before the merge, so that the end of the test can show the empty directory's
  // cluster really held other bytes.
  const TRawView stale = Raw();
  const uint32_t keepCluster = EntryOf("pack\\keep.txt").FirstCluster;

  // On disk: pack/same.txt (new), pack/SUB/new.txt, and two new folders.
  const fs::path folder = dir_.Path() / "disk" / "pack";
  const auto same = CompressibleBytes(9000, 5), fresh = RandomBytes(100, 6),
             extra = RandomBytes(2000, 7);
  WriteBytes((folder / "same.txt").string(), same);
  // The folder's name differs in case from the stored sub-directory, so this also checks that the
  // merge matches names without regard to case.
  WriteBytes((folder / "SUB" / "new.txt").string(), fresh);
  WriteBytes((folder / "extra" / "e.txt").string(), extra);
  fs::create_directories(folder / "emptydir");

  uint32_t found = Tree().FindOrCreateDir(-1, "pack");
  EXPECT_EQ(found, pack);
  TAddReport report;
  // Adds the contents of the folder to the given directory, not the folder itself. Without the
  // lookup above there would be no directory named pack to merge into.
  Tree().AddDirectory(int32_t(found), folder.string(), &report);
  a_->WriteHeader(false);
  EXPECT_TRUE(report.Warnings.empty());
  EXPECT_TRUE(report.Errors.empty());

  EXPECT_EQ(Tree().FindPath("pack\\sub"), sub) << "the existing sub-directory is reused";
  EXPECT_EQ(EntryOf("pack\\keep.txt").FirstCluster, keepCluster);
  EXPECT_EQ(StoredContents(*a_, "pack\\keep.txt"), keep);
  EXPECT_EQ(StoredContents(*a_, "pack\\same.txt"), same);
  EXPECT_EQ(StoredContents(*a_, "pack\\sub\\old.txt"), oldOld);
  EXPECT_EQ(StoredContents(*a_, "pack\\sub\\new.txt"), fresh);
  EXPECT_EQ(StoredContents(*a_, "pack\\extra\\e.txt"), extra);
  EXPECT_EQ(Tree().Node(Tree().FindPath("pack\\sub")).Entry->Name, "sub")
      << "the stored spelling stays";

  // New entries follow the existing ones in the file system's order; the
  // replaced file keeps its place.
  std::vector<std::string> expected = {"keep.txt", "same.txt", "sub"};
  // Of the four items on disk, same.txt and SUB match entries that already have a place. Just the
  // two new folders are appended, in whatever order the file system lists them.
  for (const auto& n : DiskOrder(folder))
    if (n == "extra" || n == "emptydir") expected.push_back(n);
  TRawView raw = Raw();
  TRawRow packRow = raw.Root(0);
  EXPECT_EQ(raw.ChildNames(packRow), expected);

  // The empty folder is a directory of size 0 owning one cluster of zeros,
  // written over stale bytes.
  TRawRow empty;
  // Searched by name because its position depends on that order.
  for (const auto& r : raw.Children(packRow))
    if (r.Name == "emptydir") empty = r;
  EXPECT_EQ(empty.Attribs, 2u);
  // A size of 0 means no rows yet. The directory still owns a cluster, as an empty file does, so
  // its row has a valid first cluster to point to.
  EXPECT_EQ(empty.Size, 0u);
  EXPECT_EQ(empty.UnCompSize, 0u);
  ASSERT_EQ(raw.Chain(empty.FirstCluster).size(), 1u);
  EXPECT_EQ(raw.Row(empty.FirstCluster).second, 0xFFFFFFFFu);
  EXPECT_EQ(raw.Cluster(empty.FirstCluster), std::vector<uint8_t>(S, 0));
  const auto staleBytes = stale.Cluster(empty.FirstCluster);
  // Without this the zero check above could pass on a cluster that had never been written before.
  EXPECT_TRUE(std::any_of(staleBytes.begin(), staleBytes.end(), [](uint8_t b) { return b != 0; }))
      << "the fixture should leave stale bytes where the empty directory lands";
  Reopen();
  EXPECT_TRUE(a_->Damage().empty());
  EXPECT_TRUE(Tree().Node(Tree().FindPath("pack\\emptydir")).Children.empty());
}

TEST_F(AddFilesTest, NamesAreCutTo65Characters) {
  const std::string longName = std::string(60, 'n') + "ABCDEFGHIJ";  // 70 characters
  // 60 times n and then ABCDE; the last five letters are lost.
  const std::string cut = longName.substr(0, 65);
  Create(512, 256, 16);
  const auto data = RandomBytes(100, 1);
  uint32_t root = Add(-1, longName, data);
  int32_t dir = int32_t(Tree().FindOrCreateDir(-1, "d"));
  uint32_t nested = Add(dir, longName, data);
  // 77 characters, cut to the same 65 as the root file's name. The two full names differ, so this
  // makes a new directory instead of clashing with the file.
  uint32_t folder = Tree().FindOrCreateDir(-1, longName + "-folder");
  a_->WriteHeader(false);

  EXPECT_EQ(Tree().Node(root).Entry->Name, cut);
  EXPECT_EQ(Tree().Node(root).Path, longName)
      << "a new root node keeps the full name until reopened";
  // Lookup goes by the node's path, so within this session the full name still finds the root
  // file.
  EXPECT_EQ(Tree().FindPath(longName), root);
  EXPECT_EQ(Tree().Node(nested).Path, "d\\" + cut);
  EXPECT_EQ(Tree().Node(folder).Entry->Name, cut);

  TRawView raw = Raw();
  std::vector<uint8_t> field = raw.RootRowBytes(0);
  EXPECT_EQ(std::string(field.begin(), field.begin() + 65), cut) << "65 characters and no NUL";
  // The name field has 68 bytes. A name of 65 characters leaves just these three as zero, so a
  // reader must stop at 65 and not rely on a terminator inside the first 65.
  EXPECT_EQ(std::vector<uint8_t>(field.begin() + 65, field.begin() + 68),
            std::vector<uint8_t>(3, 0));
  EXPECT_EQ(raw.Children(raw.Root(1))[0].Name, cut);

  Reopen();
  uint32_t again = Tree().FindPath(cut);
  ASSERT_NE(again, NotFound);
  EXPECT_EQ(Tree().Node(again).Path, cut);
  // After reopening, paths are built from the stored names, and the characters that were cut off
  // are gone for good.
  EXPECT_EQ(Tree().FindPath(longName), NotFound);
  EXPECT_EQ(StoredContents(*a_, "d\\" + cut), data);
}

// --- room -------------------------------------------------------------------------------

TEST_F(AddFilesTest, AReplacementIsCheckedForRoomBeforeTheOldEntryGoes) {
  const uint32_t S = 512;
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool fits;
  };
  // With 3 clusters free and 10 held by the old entry, 13 is the limit. The third case has a
  // source of 14 clusters but is counted by its compressed size, so it must be accepted.
  const std::vector<Case> cases = {
      {"14 clusters that don't shrink", RandomBytes(14 * S, 5), false},
      {"13 clusters: exactly what is free with the old entry's", RandomBytes(13 * S, 6), true},
      {"14 clusters that compress to a few", CompressibleBytes(14 * S, 7), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Create(S, 40, 8);
    const auto old = RandomBytes(10 * S, 1);
    Add(-1, "big.bin", old);                        // 10 clusters
    Add(-1, "filler.bin", RandomBytes(27 * S, 2));  // 3 clusters stay free
    a_->WriteHeader(false);
    ASSERT_EQ(a_->FreeClusterCount(), 3u);
    const auto before = ReadBytes(ArchivePath());

    if (c.fits) {
      Add(-1, "big.bin", c.data);
      EXPECT_EQ(StoredContents(*a_, "big.bin"), c.data);
    } else {
      // The first matching handler wins, so the one for EVFSIoError stands before the general one.
      // A full archive must be told apart from a disk that can't be written.
      try {
        Add(-1, "big.bin", c.data);
        ADD_FAILURE() << "a replacement that doesn't fit was stored";
      } catch (const EVFSIoError& e) {
        ADD_FAILURE() << "a full archive is not a write failure: " << e.what();
      } catch (const EVFSError& e) {
        // The message has to name 14 as needed and 13 as available, that is 3 free clusters plus
        // the 10 of the old entry, not just the 3.
        auto numbers = NumbersIn(e.what(), ArchivePath());
        EXPECT_TRUE(Gives(numbers, 14) && Gives(numbers, 13))
            << "the message gives what is needed and what is free: " << e.what();
      }
      // Compared without writing the header first, so this shows that the refused request itself
      // wrote nothing.
      EXPECT_EQ(ReadBytes(ArchivePath()), before) << "the archive file changed";
      EXPECT_EQ(StoredContents(*a_, "big.bin"), old);
      EXPECT_EQ(a_->FreeClusterCount(), 3u);
    }
    a_.reset();
  }
}

// A directory growing among the files added to it: its new chain is the
// one a free of the old chain and a fresh take of the lowest free clusters
// gives, whether that keeps the old clusters and adds the next free ones
// or moves into a hole below. Files of one cluster each, 5 rows a cluster.
TEST_F(AddFilesTest, AGrowingDirectoryTakesWhatAFreshChainWould) {
  // Rows run across cluster borders: 5 rows fit in one cluster (440 of 512 bytes), 11 in two (968
  // of 1024) and 17 in three (1496 of 1536). The directory therefore needs more room at the 6th,
  // 12th and 18th file.
  struct TCase {
    const char* what;
    uint32_t padClusters;  // a root file stored first, deleted after `before` files
    int before, after;
    std::vector<uint32_t> chain;  // 0-based rows
  };
  // In the first case d takes 0, f0 to f5 take 1 to 6 and d grows to 7; f6 to f11 take 8 to 13 and
  // d grows to 14. In the second, d stands at 2, 9, 16 when the pad goes. f12 takes 0 and the
  // rewritten chain becomes 1, 2, 9. Then f13 to f17 take 16 to 20, and the 18th row adds 21.
  const TCase cases[] = {
      {"grows twice, each time by the next free cluster", 0, 12, 0, {0, 7, 14}},
      {"a hole below its end: it moves down, then grows", 2, 12, 6, {1, 2, 9, 21}},
      {"grows while a hole lies below its end", 2, 11, 1, {1, 2, 9}},
  };
  const uint32_t S = 512;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Create(S, 64, 4);
    // Ten bytes short of full clusters, which still fills the requested number: 2 * 512 - 10 =
    // 1014 bytes need two.
    uint32_t pad = c.padClusters ? Add(-1, "pad", RandomBytes(c.padClusters * S - 10, 1)) : NotFound;
    int32_t d = int32_t(Tree().FindOrCreateDir(-1, "d"));
    int i = 0;
    for (; i < c.before; ++i) Add(d, "f" + std::to_string(i), RandomBytes(100, uint32_t(i)));
    // Frees clusters 0 and 1 below the directory before the remaining files are added; i carries
    // on, so the names continue without a gap.
    if (pad != NotFound) Tree().DeleteNode(pad, false);
    for (; i < c.before + c.after; ++i) Add(d, "f" + std::to_string(i), RandomBytes(100, uint32_t(i)));
    a_->WriteHeader(false);
    EXPECT_EQ(a_->WholeChain(EntryOf("d").FirstCluster), c.chain);
    Reopen();
    EXPECT_EQ(a_->WholeChain(EntryOf("d").FirstCluster), c.chain) << "as the table on disk has it";
    // i now counts all files added, so in the second case the size is 18 * 88 = 1584 bytes.
    EXPECT_EQ(EntryOf("d").Size, uint32_t(i) * EntryRecordSize);
    for (int k = 0; k < i; ++k)
      EXPECT_EQ(StoredContents(*a_, "d\\f" + std::to_string(k)), RandomBytes(100, uint32_t(k)));
    a_.reset();
    // Runs after the archive object is gone, on the file as it was left. Each finding becomes a
    // failure of its own with its path.
    for (const auto& f : CheckArchive(ArchivePath()).Findings) ADD_FAILURE() << f.Path << ": " << f.Message;
  }
}

// A new entry may cost more than its data: if its row doesn't fit into the directory's clusters,
// one more is needed. The check must count both before anything is written.
TEST_F(AddFilesTest, ADirectoryThatMustGrowCountsInTheRoomCheck) {
  const uint32_t S = 512;
  Create(S, 12, 4);
  int32_t d = int32_t(Tree().FindOrCreateDir(-1, "d"));  // 1 cluster
  for (int i = 0; i < 5; ++i) Add(d, "f" + std::to_string(i), RandomBytes(S, uint32_t(i)));
  // Leaves one of the 12 clusters free: 1 for the directory, 5 for its files and 5 for this one.
  Add(-1, "pad", RandomBytes(5 * S, 9));
  a_->WriteHeader(false);
  ASSERT_EQ(a_->FreeClusterCount(), 1u);
  // Five rows of 88 bytes. A sixth would make 528, more than the 512 of the single cluster.
  ASSERT_EQ(EntryOf("d").Size, 440u);
  const auto before = ReadBytes(ArchivePath());

  // One cluster of data fits, but the sixth row takes the directory past
  // one cluster.
  try {
    Add(d, "f5", RandomBytes(S, 20));
    ADD_FAILURE() << "stored although the directory can't grow";
  } catch (const EVFSError& e) {
    // Two clusters are needed, one for the data and one for the directory, while one is free.
    auto numbers = NumbersIn(e.what(), ArchivePath());
    EXPECT_TRUE(Gives(numbers, 2) && Gives(numbers, 1))
        << "the message gives what is needed and what is free: " << e.what();
  }
  EXPECT_EQ(ReadBytes(ArchivePath()), before);
  EXPECT_EQ(Tree().ChildCount(uint32_t(d)), 5u);
  // Replacing one of the five needs no growth and fits.
  Add(d, "f2", RandomBytes(S, 21));
  EXPECT_EQ(StoredContents(*a_, "d\\f2"), RandomBytes(S, 21));
}

// The root table has a fixed number of rows and can't grow as a directory does. Files, directories
// and direct creation must each refuse a fifth entry, although plenty of clusters are free.
TEST_F(AddFilesTest, AFullRootTableIsAnErrorThatChangesNothing) {
  Create(512, 64, 4);
  for (int i = 0; i < 4; ++i) Add(-1, "r" + std::to_string(i), RandomBytes(100, uint32_t(i)));
  a_->WriteHeader(false);
  const auto before = ReadBytes(ArchivePath());
  // Counts the nodes in memory, so that a node created before the refusal and left behind would be
  // noticed as well.
  const uint32_t count = Tree().Count();

  EXPECT_THROW(Add(-1, "new.bin", RandomBytes(100, 9)), EVFSError);
  EXPECT_THROW(Tree().FindOrCreateDir(-1, "newdir"), EVFSError);
  EXPECT_THROW(Tree().CreateNewFileDir(-1, "other", vfaFile, true), EVFSError);
  EXPECT_EQ(ReadBytes(ArchivePath()), before);
  EXPECT_EQ(Tree().Count(), count);

  // Replacing a root entry frees its row first, so it still works.
  Add(-1, "R2", RandomBytes(300, 10));
  EXPECT_EQ(StoredContents(*a_, "r2"), RandomBytes(300, 10));
}

// A geometry the New command refuses can still come from elsewhere; storing
// into it must not take the file past the largest length an archive has.
TEST_F(AddFilesTest, AWriteThatWouldPassTheLargestArchiveLengthChangesNothing) {
  // One cluster is 2147483392 bytes. With 308 bytes of header, 32 of cluster table and 352 of root
  // rows before it, the end of the first cluster would be at 2147484084, which is 437 past the
  // limit of 2147483647.
  CreateArchive(ArchivePath(), TGeometry{0x7FFFFF00u, 4, 4, ""});
  a_ = OpenArchive(ArchivePath());
  const auto before = ReadBytes(ArchivePath());
  try {
    Add(-1, "small.bin", RandomBytes(700, 1));
    FAIL() << "the store was not refused";
  } catch (const EVFSError& e) {
    // The message must name the limit itself, so the user can see that the length is the problem
    // and not a lack of free clusters.
    EXPECT_NE(std::string(e.what()).find("2147483647"), std::string::npos) << e.what();
  }
  // An empty directory needs a cluster too, so it meets the same limit as a file.
  EXPECT_THROW(Tree().FindOrCreateDir(-1, "dir"), EVFSError);
  EXPECT_EQ(ReadBytes(ArchivePath()), before);
  EXPECT_EQ(Tree().FindPath("small.bin"), NotFound);
  Reopen();
  EXPECT_TRUE(a_->Damage().empty());
}

// --- sources that can't be read ------------------------------------------------------

// Passes everything through, but reads of one file fail part-way.
class TFailingReadsFileSystem : public TFileSystem {
 public:
  explicit TFailingReadsFileSystem(std::string path) : path_(std::move(path)) {}
  // The path is compared as an exact string. Other files, the archive among them, get the plain
  // handle, so an error can come from nowhere but the chosen source.
  std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) override {
    auto inner = PosixFileSystem().Open(path, mode);
    if (path != path_) return inner;
    return std::make_unique<TBadFile>(std::move(inner));
  }
  bool Remove(const std::string& path) override { return PosixFileSystem().Remove(path); }
  TDiskKind Kind(const std::string& path) override { return PosixFileSystem().Kind(path); }

 private:
  class TBadFile final : public TFileHandle {
   public:
    // The base class is initialised before the member, so the path is read from the inner handle
    // before that handle is moved away.
    explicit TBadFile(std::unique_ptr<TFileHandle> inner)
        : TFileHandle(inner->Path()), inner_(std::move(inner)) {}
    // Throws at any offset. Opening the file and asking for its size still work, so the source
    // looks usable until the first read.
    size_t ReadAt(uint64_t, void*, size_t) override {
      throw EVFSIoError("Can't read " + Path() + ": Input/output error");
    }
    void WriteAt(uint64_t o, const void* b, size_t n) override { inner_->WriteAt(o, b, n); }
    uint64_t Size() override { return inner_->Size(); }
    void Reserve(uint64_t end) override { inner_->Reserve(end); }
    void Sync() override {}

   private:
    std::unique_ptr<TFileHandle> inner_;
  };
  std::string path_;
};

// Ways in which a source can be unusable. The first four are set up on disk; ReadError needs the
// failing file system above, because a normal file doesn't give read errors on demand.
enum class TBadSource { Fifo, Missing, Folder, NoPermission, ReadError };

// Stores data.bin, then offers a source of that name that can't be read:
// the request fails, and the archive's bytes and the stored entry stay.
class AddFilesSourceTest : public AddFilesTest {
 public:
  void Check(TBadSource kind, bool nested) {
    Create(512, 128, 8);
    const auto old = RandomBytes(1500, 1);
    int32_t parent = nested ? int32_t(Tree().FindOrCreateDir(-1, "d")) : -1;
    Add(parent, "data.bin", old);
    Add(parent, "other.bin", RandomBytes(100, 2));
    a_->WriteHeader(false);
    const auto before = ReadBytes(ArchivePath());
    const std::string where = nested ? "d\\data.bin" : "data.bin";

    // The source must carry the name of the stored entry, as a replacement is chosen by name. A
    // numbered folder keeps it apart from the sources of earlier calls.
    const fs::path folder = dir_.Path() / ("bad" + std::to_string(sourceCount_++));
    fs::create_directories(folder);
    const std::string source = (folder / "data.bin").string();
    // Declared outside the inner block so that it outlives the guard, which is handed a reference
    // to it.
    std::unique_ptr<TFailingReadsFileSystem> failing;
    switch (kind) {
      case TBadSource::Fifo:
        // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
        // does here. The kind of the source has to be checked before an ordinary open, or the test
        // would hang.
        ASSERT_EQ(mkfifo(source.c_str(), 0644), 0);
        break;
      case TBadSource::Missing:
        WriteBytes(source, RandomBytes(10, 3));
        fs::remove(source);
        break;
      case TBadSource::Folder:
        fs::create_directories(source);
        break;
      case TBadSource::NoPermission:
        WriteBytes(source, RandomBytes(10, 3));
        chmod(source.c_str(), 0);
        break;
      case TBadSource::ReadError:
        WriteBytes(source, RandomBytes(600, 3));
        failing = std::make_unique<TFailingReadsFileSystem>(source);
        break;
    }
    {
      // Limits the failing file system to the two requests below. The checks after the block read
      // the archive through the normal one again.
      std::unique_ptr<TInstallFileSystem> guard;
      if (failing) guard = std::make_unique<TInstallFileSystem>(*failing);
      // Two ways to the same replacement: AddFile finds the old entry by the source's name,
      // ReplaceFile gets its path. Both must find out that the source is unusable before they
      // touch the old entry.
      EXPECT_THROW(Tree().AddFile(parent, source), EVFSError);
      EXPECT_THROW(Tree().ReplaceFile(where, source), EVFSError);
    }
    const auto after = ReadBytes(ArchivePath());
    // Compares to a bool so that a failure prints the places that differ instead of two whole
    // archives.
    EXPECT_EQ(after == before, true) << "bytes changed at" << FirstDifferences(before, after);
    ASSERT_NE(Tree().FindPath(where), NotFound) << "the stored entry is gone";
    EXPECT_EQ(StoredContents(*a_, where), old);
    // Writes the header from the state in memory and loads it again. Damage done just in memory by
    // the failed requests would reach the disk here and show in the last check.
    a_->WriteHeader(false);
    Reopen();
    EXPECT_EQ(StoredContents(*a_, where), old);
    a_.reset();
  }
};

TEST_F(AddFilesSourceTest, ASourceThatIsNoReadableFileLeavesTheStoredEntryUntouched) {
  struct Case {
    const char* what;
    TBadSource kind;
    bool nested;
  };
  const std::vector<Case> cases = {
      {"a FIFO", TBadSource::Fifo, false},
      {"a vanished file", TBadSource::Missing, true},
      {"a folder", TBadSource::Folder, false},
      {"a file without read permission", TBadSource::NoPermission, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.kind == TBadSource::NoPermission && geteuid() == 0) continue;  // root reads everything
    Check(c.kind, c.nested);
  }
}

TEST_F(AddFilesSourceTest, ASourceWhoseReadsFailLeavesTheStoredEntryUntouched) {
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "below the root" : "at the root");
    Check(TBadSource::ReadError, nested);
  }
}

// A directory can't take the place of a stored file, whereas a file may replace a directory. The
// refusal must hold at the root and below it, and for names that differ only in case.
TEST_F(AddFilesTest, AFolderMeetingAStoredFileOfItsNameIsRefused) {
  Create(512, 128, 8);
  const auto file = RandomBytes(900, 1);
  Add(-1, "maps", file);
  int32_t d = int32_t(Tree().FindOrCreateDir(-1, "d"));
  Add(d, "Maps", file);
  a_->WriteHeader(false);
  const auto before = ReadBytes(ArchivePath());

  EXPECT_THROW(Tree().FindOrCreateDir(-1, "MAPS"), EVFSError);
  EXPECT_THROW(Tree().FindOrCreateDir(d, "maps"), EVFSError);
  EXPECT_EQ(ReadBytes(ArchivePath()), before);

  // Within a folder the clash is reported and the rest is stored.
  const fs::path folder = dir_.Path() / "disk";
  WriteBytes((folder / "maps" / "inner.txt").string(), RandomBytes(10, 2));
  WriteBytes((folder / "next.txt").string(), RandomBytes(20, 3));
  TAddReport report;
  Tree().AddDirectory(d, folder.string(), &report);
  ASSERT_EQ(report.Errors.size(), 1u);
  // The message gives the stored spelling, Maps, and not that of the folder on disk.
  EXPECT_NE(report.Errors[0].Message.find("Maps"), std::string::npos) << report.Errors[0];
  EXPECT_EQ(StoredContents(*a_, "d\\next.txt"), RandomBytes(20, 3));
  EXPECT_EQ(StoredContents(*a_, "d\\maps"), file);
  // With the folder refused, nothing below it is stored, neither in another place nor under the
  // file's path.
  EXPECT_EQ(Tree().FindPath("d\\maps\\inner.txt"), NotFound);
  a_->WriteHeader(false);
  Reopen();
  EXPECT_TRUE(a_->Damage().empty());
  EXPECT_EQ(StoredContents(*a_, "d\\maps"), file);
  EXPECT_EQ(StoredContents(*a_, "maps"), file);
}

// A link to a file is followed, while links to folders, broken links and special files are skipped
// with a warning. None of this counts as an error.
TEST_F(AddFilesTest, LinksAndSpecialFilesInAFolder) {
  Create(512, 256, 8);
  const fs::path folder = dir_.Path() / "disk";
  const auto real = RandomBytes(700, 1);
  WriteBytes((folder / "real.txt").string(), real);
  WriteBytes((folder / "other" / "x.txt").string(), RandomBytes(10, 2));
  fs::create_symlink("real.txt", folder / "alias.txt");
  fs::create_directory_symlink("other", folder / "dirlink");
  // Points at the folder that contains it, so following links to folders would descend without
  // end.
  fs::create_directory_symlink(".", folder / "self");
  fs::create_symlink("nowhere", folder / "dangling");
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0644), 0);

  int32_t d = int32_t(Tree().FindOrCreateDir(-1, "d"));
  TAddReport report;
  Tree().AddDirectory(d, folder.string(), &report);
  a_->WriteHeader(false);

  EXPECT_TRUE(report.Errors.empty());
  EXPECT_EQ(StoredContents(*a_, "d\\real.txt"), real);
  EXPECT_EQ(StoredContents(*a_, "d\\alias.txt"), real)
      << "a link to a file stores the target's bytes";
  EXPECT_TRUE(HasAttr(EntryOf("d\\alias.txt").Attribs, vfaFile));
  EXPECT_EQ(StoredContents(*a_, "d\\other\\x.txt"), RandomBytes(10, 2));
  for (const char* skipped : {"d\\dirlink", "d\\self", "d\\dangling", "d\\pipe"}) {
    EXPECT_EQ(Tree().FindPath(skipped), NotFound) << skipped;
    // Drops the two characters of the "d\" prefix to get the name on disk, as the warnings give
    // the source's path and not the one in the archive.
    const std::string name = (folder / std::string(skipped).substr(2)).string();
    EXPECT_EQ(
        std::count_if(report.Warnings.begin(), report.Warnings.end(),
                      [&](const std::string& w) { return w.find(name) != std::string::npos; }),
        1)
        << "one warning names " << name;
  }
  // Together with the one warning found for each skipped item, this shows that nothing else was
  // warned about.
  EXPECT_EQ(report.Warnings.size(), 4u);
  // real.txt, alias.txt and x.txt; the link counts as a file of its own with its own copy of the
  // data.
  EXPECT_EQ(Tree().FileCount(), 3u);

  // Given on its own, a link to a file is stored under the link's name.
  Tree().AddFile(-1, (folder / "alias.txt").string());
  EXPECT_EQ(StoredContents(*a_, "alias.txt"), real);
}

}  // namespace

// --- what a named source is ---------------------------------------------------------

TEST_F(AddFilesTest, ANamedSourceIsAddedByItsKindAndTheRestAreSkippedWithAWarning) {
  Create(512, 64, 16);
  const std::string file = Source("one.txt", CompressibleBytes(700, 1));
  fs::create_directories(dir_.Path() / "tree" / "inner");
  WriteBytes((dir_.Path() / "tree" / "inner" / "two.txt").string(), CompressibleBytes(300, 2));
  fs::create_symlink(file, dir_.Path() / "link.txt");  // a link is added as what it points at
  const std::string missing = (dir_.Path() / "nowhere.txt").string();
  const std::string fifo = (dir_.Path() / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // The slash at the end of the folder's path must not lead to an empty name: its contents are
  // expected below tree.
  TRequestOutcome out = AddSources(
      *a_, "", {file, (dir_.Path() / "tree").string() + "/", (dir_.Path() / "link.txt").string(), missing, fifo});
  // The streamed part is evaluated just when the check fails, so the first error is not accessed
  // on an empty list.
  EXPECT_TRUE(out.Errors.empty()) << out.Errors[0].Message;
  // Compares the whole list, so the wording and the order, which follows that of the sources, are
  // both fixed.
  EXPECT_EQ(out.Warnings, (std::vector<std::string>{"Skipped \"" + missing + "\": it does not exist",
                                                    "Skipped \"" + fifo + "\": not a regular file or folder"}));
  // The uncompressed size is filled in for compressed data alone, so 700 also shows that the file
  // was stored compressed. The link has the same size because its target's bytes were stored.
  EXPECT_EQ(EntryOf("one.txt").UnCompSize, 700u);
  EXPECT_EQ(EntryOf("link.txt").UnCompSize, 700u);
  EXPECT_EQ(EntryOf("tree\\inner\\two.txt").UnCompSize, 300u);
  EXPECT_EQ(Tree().FindPath("nowhere.txt"), NotFound);
  EXPECT_EQ(Tree().FindPath("pipe"), NotFound);
}
