// Shell-style patterns over stored names and paths, and how typed paths
// choose entries: a stored path equal to what was typed always wins.
#include <gtest/gtest.h>

#include <algorithm>

#include "PathPattern.h"
#include "Requests.h"
#include "TestArchive.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;

namespace {

struct TCase {
  const char* Pattern;
  const char* Name;
  bool Matches;
};

TEST(PathPattern, NamesMatchAsAShellWouldWithLettersAToZInEitherCase) {
  // For a*b*c to match, the first * takes XX and the second runs on past the later b to take YYbZ,
  // leaving the final c. In []x] the first ] is a member of the set, not its end.
  const TCase cases[] = {
      {"*", "", true},
      {"*", "anything.dat", true},
      {"*.dat", "MAP.DAT", true},
      {"*.dat", "map.data", false},
      {"m?p.dat", "map.dat", true},
      {"m?p.dat", "mp.dat", false},
      {"a*b*c", "aXXbYYbZc", true},
      {"a*b*c", "aXXbYYbZ", false},
      {"**x", "x", true},
      {"[abc]1", "B1", true},
      {"[a-c]1", "d1", false},
      {"[A-C]1", "b1", true},
      {"[!a-c]1", "d1", true},
      {"[^a-c]1", "A1", false},
      {"[]x]", "]", true},
      {"[", "[", true},      // an unclosed set stands for itself
      {"a[", "a[", true},
      {"\xe9t\xe9", "\xc9T\xc9", false},  // only A to Z fold: É is not é
      {"\xe9t\xe9", "\xe9T\xe9", true},
      {"?", "", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MatchName(c.Pattern, c.Name), c.Matches) << c.Pattern << " against " << c.Name;
}

TEST(PathPattern, PathPatternsMatchLevelByLevelAndNeverCrossASeparator) {
  EXPECT_TRUE(MatchPath({"maps", "*.dat"}, "Maps\\m1.dat"));
  // Two patterns can't match three levels, since * stops at a separator.
  EXPECT_FALSE(MatchPath({"maps", "*.dat"}, "maps\\deep\\m1.dat"));
  EXPECT_FALSE(MatchPath({"*"}, "maps\\m1.dat"));
  EXPECT_TRUE(MatchPath({"*", "*", "*"}, "a\\b\\c"));
  // The * would have to take in "aps\m" to match.
  EXPECT_FALSE(MatchPath({"m*1.dat"}, "maps\\m1.dat"));
}

class ChooseEntriesTest : public ::testing::Test {
 protected:
  TTempDir dir;
  std::unique_ptr<TVFSFile> a;

  void SetUp() override {
    std::filesystem::create_directories(dir / "src/maps/deep");
    // a[1].dat and a1.dat are both there because the first, read as a pattern, matches the second.
    for (const char* f : {"src/maps/m1.dat", "src/maps/deep/m2.dat", "src/a[1].dat", "src/a1.dat", "src/notes.txt"})
      WriteText(dir / f, f);
    CreateArchive(dir / "c.vfs");
    a = OpenArchive(dir / "c.vfs");
    // maps is added as a folder, so its files are stored below it, the single files at the top
    // level.
    ASSERT_TRUE(AddSources(*a, "", {dir / "src/maps", dir / "src/a[1].dat", dir / "src/a1.dat",
                                    dir / "src/notes.txt"})
                    .Ok());
  }
  std::vector<std::string> Chosen(const std::string& typed, bool literal = false, std::string* reason = nullptr) {
    std::vector<std::string> paths;
    for (uint32_t n : ChooseEntries(*a->Tree, typed, literal, reason)) paths.push_back(a->Tree->Node(n).Path);
    // Sorted, so expectations don't depend on the order the tree gives.
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

TEST_F(ChooseEntriesTest, AStoredPathWinsOverThePatternItSpells) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Chosen("a[1].dat"), V{"a[1].dat"});  // not a1.dat, which the set would match
  // Equality ignores case; were this taken as a pattern, a1.dat would come back instead.
  EXPECT_EQ(Chosen("A[1].DAT"), V{"a[1].dat"});
  EXPECT_EQ(Chosen("maps"), V{"maps"});
  EXPECT_EQ(Chosen("/maps/m1.dat"), V{"maps\\m1.dat"});
}

TEST_F(ChooseEntriesTest, NamePatternsSearchEveryLevelAndPathPatternsOneDepth) {
  using V = std::vector<std::string>;
  // Without a separator the pattern is held against names at every depth. The character 1 sorts
  // before [, which puts a1.dat first.
  EXPECT_EQ(Chosen("*.dat"), (V{"a1.dat", "a[1].dat", "maps\\deep\\m2.dat", "maps\\m1.dat"}));
  // With a separator the depth counts: the folder deep is chosen, but not m2.dat inside it.
  EXPECT_EQ(Chosen("maps/*"), (V{"maps\\deep", "maps\\m1.dat"}));
  EXPECT_EQ(Chosen("*/*/m?.DAT"), V{"maps\\deep\\m2.dat"});
  // a[1].dat isn't chosen, since the set takes one digit and [ isn't one.
  EXPECT_EQ(Chosen("a[0-9].dat"), V{"a1.dat"});
}

TEST_F(ChooseEntriesTest, NothingChosenSaysWhy) {
  std::string reason;
  EXPECT_TRUE(Chosen("*.wav", false, &reason).empty());
  EXPECT_NE(reason.find("\"*.wav\" matches nothing"), std::string::npos) << reason;
  // As a pattern this would match a1.dat; literal turns that off, so the reason differs too.
  EXPECT_TRUE(Chosen("a?.dat", true, &reason).empty());
  EXPECT_NE(reason.find("is not stored"), std::string::npos) << reason;
  EXPECT_TRUE(Chosen("/", false, &reason).empty());
  EXPECT_NE(reason.find("names no entry"), std::string::npos) << reason;
}

}  // namespace
