// The ".ht" list beside an archive: the keys and their hash, the sorted
// records with one per hash, when the list exists at all, comparing two
// lists, and a loaded list written back as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "ArchiveBytes.h"
#include "HashFile.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;
using namespace vfs::test::bytes;

namespace {

namespace fs = std::filesystem;

// The fields stand in the order they have in the file, so the braced lists below read like
// records.
struct TListed {
  uint32_t Hash, Attribs, Size, UnCompSize, FirstCluster;
  uint8_t Unique;
};

// A list file laid out by hand: the count, then 21 bytes a record.
std::vector<uint8_t> ListBytes(const std::vector<TListed>& records) {
  std::vector<uint8_t> out(4);
  StoreU32(out.data(), uint32_t(records.size()));
  for (const auto& r : records) {
    // Five 4-byte fields and one byte make 21. Each is stored at its own offset, as copying the
    // struct would bring in its padding.
    uint8_t rec[21];
    StoreU32(rec, r.Hash);
    StoreU32(rec + 4, r.Attribs);
    StoreU32(rec + 8, r.Size);
    StoreU32(rec + 12, r.UnCompSize);
    StoreU32(rec + 16, r.FirstCluster);
    rec[20] = r.Unique;
    out.insert(out.end(), rec, rec + 21);
  }
  return out;
}

// The key isn't the path used to look the entry up: the key has "/" before the name, the path a
// backslash. Pass unique = 0 for a hash that more than one file shares.
TListed ListedFrom(const std::string& key, const TVFSEntry& e, uint8_t unique = 1) {
  return {Sdbm(key), e.Attribs, e.Size, e.UnCompSize, e.FirstCluster, unique};
}

class HashListTest : public ::testing::Test {
 protected:
  // Creates the archive only if it isn't there yet, so a test can call this again to reopen it.
  void Open(const std::string& name = "game.data.vfs") {
    archive_ = dir_ / name;
    if (!fs::exists(archive_)) CreateArchive(archive_, TGeometry{512, 256, 16, ""});
    a_ = OpenArchive(archive_);
  }
  // Fits the default name given to Open; an archive opened under another name has its list
  // elsewhere.
  std::string ListPath() const { return (dir_.Path() / "game.data.ht").string(); }
  TVFSTree& Tree() { return *a_->Tree; }
  // Each source file gets a numbered folder of its own, so one name can be added to several
  // directories without one source overwriting another. A parent of -1 is the root.
  uint32_t Add(int32_t parent, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir_.Path() / ("src" + std::to_string(sources_++)) / name).string();
    WriteBytes(path, bytes);
    return Tree().AddFile(parent, path);
  }
  const TVFSEntry& Entry(const std::string& path) {
    uint32_t n = Tree().FindPath(path);
    EXPECT_NE(n, NotFound) << path;
    return *Tree().Node(n).Entry;
  }

  TTempDir dir_;
  std::string archive_;
  // Declared after dir_ and so destroyed before it: the archive is let go while its folder still
  // exists.
  std::unique_ptr<TVFSFile> a_;
  int sources_ = 0;
};

TEST(HashListKeys, KeysKeepDirectoryBackslashesAndPutASlashBeforeTheName) {
  // A 70-character name and its first 65 characters. As the path of the last case it has no
  // directory part, so the key is the name passed in and the longer path doesn't matter.
  const std::string longName = std::string(70, 'q'), cut = longName.substr(0, 65);
  struct Case {
    std::string path, name, key;
  };
  const std::vector<Case> cases = {
      {"abc", "abc", "abc"},
      {"dir\\abc", "abc", "dir/abc"},
      {"a\\b\\abc", "abc", "a\\b/abc"},
      {"maps\\level1\\a.dat", "a.dat", "maps\\level1/a.dat"},
      {"x\\a", "a", "x/a"},
      {"Data\\Map.BIN", "Map.BIN", "Data/Map.BIN"},  // case stays as stored
      // A root entry created since opening keeps its full name as its path.
      {longName, cut, cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathHashKey(c.path, c.name), c.key);
    EXPECT_EQ(PathHash(c.path, c.name), Sdbm(c.key));
  }
  // The loop compares the code with itself, so one value is fixed as a number. By sdbm's
  // multiplier 65599: 97, then 97 * 65599 + 98 = 6363201, then 6363201 * 65599 + 99, which modulo
  // 2^32 is 807794786.
  EXPECT_EQ(PathHash("abc", "abc"), 807794786u);
}

TEST(HashListKeys, TheListIsNamedAfterTheArchive) {
  EXPECT_EQ(HashFileNameOf("game.vfs"), "game.ht");
  EXPECT_EQ(HashFileNameOf("game.data.vfs"), "game.data.ht");
  EXPECT_EQ(HashFileNameOf("archive"), "archive.ht");
  // The dot belongs to the folder, so it doesn't start an extension and ".ht" is added at the end.
  EXPECT_EQ(HashFileNameOf("dir.x/archive"), "dir.x/archive.ht");
}

TEST(HashListKeys, InsertHashRecordKeepsASortedPrefixAndMarksDuplicates) {
  std::vector<TVFSHashRecord> records(4);
  uint32_t count = 0;
  // Size is set to ten times the hash, so a later check can tell which record is in a place.
  // Inserting 7, 3, 5 gives 3, 5, 7.
  for (uint32_t h : {7u, 3u, 5u}) InsertHashRecord(records, {h, 1, h * 10, 0, h, 1}, count);
  ASSERT_EQ(count, 3u);
  // The vector keeps its length of 4 throughout; count tells how many places at the front are in
  // use.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].Hash, 3u);
  EXPECT_EQ(records[1].Hash, 5u);
  EXPECT_EQ(records[2].Hash, 7u);
  EXPECT_EQ(records[3].Hash, 0u);

  // A second record with hash 5 isn't stored. It just clears Unique on the one already there,
  // whose Size stays 5 * 10 = 50.
  InsertHashRecord(records, {5, 9, 999, 999, 99, 1}, count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(records[1].Unique, 0);
  EXPECT_EQ(records[1].Size, 50u) << "the first record of that hash stays";
  EXPECT_EQ(records[0].Unique, 1);

  InsertHashRecord(records, {0, 1, 1, 1, 1, 1}, count);  // 0 marks an empty place
  EXPECT_EQ(count, 3u);
  // Goes in at the front, so 3, 5 and 7 each move up one place and the four places are full.
  InsertHashRecord(records, {1, 1, 1, 0, 1, 1}, count);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(records[0].Hash, 1u);
  EXPECT_EQ(records[3].Hash, 7u);
}

TEST_F(HashListTest, EveryStoredFileIsListedInHashOrder) {
  Open();
  Add(-1, "b.txt", RandomBytes(300, 1));
  int32_t maps = int32_t(Tree().FindOrCreateDir(-1, "maps"));
  int32_t level = int32_t(Tree().FindOrCreateDir(maps, "level1"));
  Add(level, "a.dat", CompressibleBytes(7000, 2));
  Add(maps, "Z.bin", RandomBytes(10, 3));
  Add(-1, "empty", {});
  // An empty directory, which must not get a record. The empty file above does get one.
  Tree().FindOrCreateDir(maps, "nothing");
  a_->WriteHeader(false);

  std::vector<TListed> expected = {
      ListedFrom("b.txt", Entry("b.txt")),
      ListedFrom("maps\\level1/a.dat", Entry("maps\\level1\\a.dat")),
      ListedFrom("maps/Z.bin", Entry("maps\\Z.bin")),
      ListedFrom("empty", Entry("empty")),
  };
  // The records were named in the order of adding, but their place in the list depends on the
  // hash.
  std::sort(expected.begin(), expected.end(),
            [](const TListed& x, const TListed& y) { return x.Hash < y.Hash; });
  ASSERT_EQ(Entry("maps\\level1\\a.dat").Attribs, 9u) << "one listed file is compressed";
  EXPECT_EQ(ReadBytes(ListPath()), ListBytes(expected));

  // Rewritten from the tree at every header write.
  Tree().DeleteNode(Tree().FindPath("b.txt"), false);
  a_->WriteHeader(false);
  std::erase_if(expected, [](const TListed& r) { return r.Hash == Sdbm("b.txt"); });
  EXPECT_EQ(ReadBytes(ListPath()), ListBytes(expected));
}

TEST_F(HashListTest, FilesSharingAHashAreListedOnceWithTheFirstInNodeOrder) {
  auto [first, second] = CollidingNames();
  ASSERT_FALSE(first.empty()) << "no colliding names found";
  ASSERT_NE(first, second);
  ASSERT_EQ(Sdbm(first), Sdbm(second));
  // In sdbm a prefix adds its hash times 65599^n to the hash of an n-character name, the same
  // amount for names of equal length.
  ASSERT_EQ(Sdbm("d/" + first), Sdbm("d/" + second)) << "a common prefix keeps them colliding";

  Open();
  // Added before first, so the record expected for the pair is decided by node order and not by
  // the order in which the names were found.
  Add(-1, second, RandomBytes(1000, 1));  // node 0, row 0
  Add(-1, "other", RandomBytes(10, 2));
  Add(-1, first, RandomBytes(20, 3));
  int32_t d = int32_t(Tree().FindOrCreateDir(-1, "d"));
  Add(d, first, RandomBytes(30, 4));
  Add(d, second, RandomBytes(40, 5));
  a_->WriteHeader(false);
  ASSERT_EQ(Tree().FileCount(), 5u);

  // Three records for five files: one for each colliding pair, with Unique 0 and the fields of the
  // file added earlier, and one for "other".
  std::vector<TListed> expected = {
      ListedFrom(second, Entry(second), 0),
      ListedFrom("other", Entry("other")),
      ListedFrom("d/" + first, Entry("d\\" + first), 0),
  };
  std::sort(expected.begin(), expected.end(),
            [](const TListed& x, const TListed& y) { return x.Hash < y.Hash; });
  const auto list = ReadBytes(ListPath());
  EXPECT_EQ(LoadU32(list.data()), Tree().FileCount() - 2);
  EXPECT_EQ(list, ListBytes(expected));
}

TEST_F(HashListTest, AnArchiveWithoutFilesHasNoList) {
  Open();
  EXPECT_FALSE(fs::exists(ListPath())) << "a new archive has no list";
  Tree().FindOrCreateDir(-1, "only-a-directory");
  a_->WriteHeader(false);
  EXPECT_FALSE(fs::exists(ListPath())) << "directories aren't listed";

  uint32_t file = Add(-1, "one.bin", RandomBytes(10, 1));
  a_->WriteHeader(false);
  EXPECT_EQ(ReadBytes(ListPath()), ListBytes({ListedFrom("one.bin", Entry("one.bin"))}));

  Tree().DeleteNode(file, false);
  a_->WriteHeader(false);
  EXPECT_FALSE(fs::exists(ListPath())) << "deleting the last file deletes the list";

  // A stale list beside a file-less archive goes at the next header write.
  WriteBytes(ListPath(), ListBytes({{1, 1, 1, 0, 1, 1}}));
  a_->WriteHeader(false);
  EXPECT_FALSE(fs::exists(ListPath()));
}

TEST_F(HashListTest, ALoadedListIsWrittenBackAsItWas) {
  Open();
  Add(-1, "real.bin", RandomBytes(10, 1));
  a_->WriteHeader(false);
  // Closes the archive, so that the list can be replaced and the archive opened again without its
  // tree.
  a_.reset();

  // Without the tree the list on disk is loaded, not rebuilt, even when it
  // doesn't match the archive.
  const auto foreign = ListBytes({{5, 1, 2, 3, 4, 1}, {9, 9, 8, 7, 6, 0}});
  WriteBytes(ListPath(), foreign);
  auto a = std::make_unique<TVFSFile>();
  a->Open(archive_, false);
  ASSERT_TRUE(a->HashFile->Loaded);
  ASSERT_EQ(a->HashFile->Records.size(), 2u);
  EXPECT_EQ(a->HashFile->Records[1].Hash, 9u);
  EXPECT_EQ(a->HashFile->Records[1].FirstCluster, 6u);
  EXPECT_EQ(a->HashFile->Records[1].Unique, 0);
  a->WriteHeader(false);
  EXPECT_EQ(ReadBytes(ListPath()), foreign);
  // Empties the records in memory, after the comparison with the file has been made.
  a->HashFile->Clear();
  EXPECT_TRUE(a->HashFile->Records.empty());
  a.reset();

  // No list: nothing loaded and nothing written.
  fs::remove(ListPath());
  a = std::make_unique<TVFSFile>();
  a->Open(archive_, false);
  EXPECT_FALSE(a->HashFile->Loaded);
  a->WriteHeader(false);
  EXPECT_FALSE(fs::exists(ListPath()));
}

// Hashes are compared place by place: 1, 8, 9 against 1, 7, 9 gives 2 matches, while 1, 2 against
// 2, 1 gives none although both lists hold the same hashes.
TEST_F(HashListTest, CompairHashFilesLooksAtTheHashesOnly) {
  const std::string x = dir_ / "x.ht", y = dir_ / "y.ht";
  struct Case {
    const char* what;
    std::vector<TListed> first, second;
    bool same;
    uint32_t matches;
  };
  const std::vector<Case> cases = {
      {"same hashes, other fields differ",
       {{1, 1, 2, 3, 4, 1}, {8, 1, 1, 1, 1, 1}},
       {{1, 9, 9, 9, 9, 0}, {8, 2, 2, 2, 2, 0}},
       true,
       2},
      {"one hash differs",
       {{1, 1, 1, 1, 1, 1}, {8, 1, 1, 1, 1, 1}, {9, 1, 1, 1, 1, 1}},
       {{1, 1, 1, 1, 1, 1}, {7, 1, 1, 1, 1, 1}, {9, 1, 1, 1, 1, 1}},
       false,
       2},
      {"same hashes in another order",
       {{1, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1}},
       {{2, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
       false,
       0},
      {"two empty lists", {}, {}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(x, ListBytes(c.first));
    WriteBytes(y, ListBytes(c.second));
    // Starts at a value no case expects, so a call that left it unset would fail, even where 0 is
    // expected.
    uint32_t matches = 12345;
    EXPECT_EQ(CompairHashFiles(x, y, matches), c.same);
    EXPECT_EQ(matches, c.matches);
  }

  WriteBytes(x, ListBytes({{1, 1, 1, 1, 1, 1}}));
  WriteBytes(y, ListBytes({{1, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1}}));
  uint32_t matches = 0;
  // Lists of different length aren't reported as unequal: the call throws, although the first
  // record matches here.
  try {
    CompairHashFiles(x, y, matches);
    ADD_FAILURE() << "lists of different length compared";
  } catch (const EVFSAssertion& e) {
    EXPECT_EQ(e.Text, "CompairHashFiles: X <> Count");
    EXPECT_NE(std::string(e.what()).find("VFS_Unit"), std::string::npos);
  }
}

}  // namespace
