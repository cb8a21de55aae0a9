// A folder nested deeper than a path can reach: the add names it and fails,
// rather than dropping its files as links that point nowhere.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ArchiveCheck.h"
#include "Requests.h"
#include "TestArchive.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;

namespace {

constexpr int kLevels = 700;
const std::string kLevel = "level-of-a-deep-tree";  // 700 of them are far past PATH_MAX

// Builds and removes the tree through descriptors: its full paths are too
// long for the path calls.
class TDeepTree {
 public:
  explicit TDeepTree(const std::string& top) : top_(top) {
    mkdir(top.c_str(), 0755);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kLevels && fd >= 0; ++i) {
      mkdirat(fd, kLevel.c_str(), 0755);
      int next = openat(fd, kLevel.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
    }
    if (fd >= 0) {
      int f = openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
      if (f >= 0 && write(f, "x", 1) == 1) made_ = true;
      if (f >= 0) close(f);
      close(fd);
    }
  }
  ~TDeepTree() { Remove(open(top_.c_str(), O_RDONLY | O_DIRECTORY), 0); }
  bool Made() const { return made_; }

 private:
  static void Remove(int fd, int depth) {
    if (fd < 0) return;
    unlinkat(fd, "bottom.txt", 0);
    if (depth < kLevels) {
      Remove(openat(fd, kLevel.c_str(), O_RDONLY | O_DIRECTORY), depth + 1);
      unlinkat(fd, kLevel.c_str(), AT_REMOVEDIR);
    }
    close(fd);
  }
  std::string top_;
  bool made_ = false;
};

TEST(DeepFolder, TooDeepToAddIsAnErrorNamingThePath) {
  TTempDir dir;
  TDeepTree tree(dir / "deep");
  ASSERT_TRUE(tree.Made());
  CreateArchive(dir / "a.vfs", TGeometry{512, 4000, 8, ""});
  auto a = OpenArchive(dir / "a.vfs");
  TRequestOutcome out = AddSources(*a, "", {dir / "deep"});
  ASSERT_FALSE(out.Errors.empty());
  EXPECT_NE(out.Errors[0].Message.find("too deep"), std::string::npos) << out.Errors[0];
  EXPECT_NE(out.Errors[0].Message.find(dir / "deep/" + kLevel + "/" + kLevel), std::string::npos)
      << "the error names where it happened";
  for (const auto& w : out.Warnings) EXPECT_EQ(w.find("points nowhere"), std::string::npos) << w;
  // What could be stored is committed, and the archive is sound.
  a.reset();
  EXPECT_TRUE(CheckArchive(dir / "a.vfs").Findings.empty());
}

}  // namespace
