// corvanta-cli __complete, which the shell's completion asks for stored
// paths: what it offers for a typed start, and that it stays quiet and
// changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "CliRun.h"
#include "TestArchive.h"

using namespace vfs;
using namespace vfs::test;

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

class Completion : public ::testing::Test {
 protected:
  TTempDir dir_;

  TCliResult Cli(const V& args) { return RunCliIn(dir_.Path(), args); }
  void Make(const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(dir_ / relative).parent_path());
    WriteText(dir_ / relative, text);
  }
  V Offered(const std::string& typed) {
    TCliResult r = Cli({"__complete", "a.vfs", typed});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    V lines = TextLines(r.Out);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Maps/ (m1.dat, Deep/m2.dat), maze.dat, notes.txt, Été.txt
  void SetUp() override {
    Make("src/Maps/m1.dat", "m1");
    Make("src/Maps/Deep/m2.dat", "m2");
    Make("src/maze.dat", "maze");
    Make("src/notes.txt", "notes");
    Make("src/\xC3\x89t\xC3\xA9.txt", "summer");
    ASSERT_EQ(Cli({"new", "a.vfs", "--clusters", "256", "--root-entries", "8"}).Code, 0);
    ASSERT_EQ(Cli({"add", "a.vfs", "src/Maps", "src/maze.dat", "src/notes.txt", "src/\xC3\x89t\xC3\xA9.txt"}).Code, 0);
  }
};

TEST_F(Completion, OffersTheNamesThatContinueTheTypedStart) {
  const struct {
    std::string Typed;
    V Expected;
  } cases[] = {
      {"", {"Maps/", "maze.dat", "notes.txt", "\xC3\x89t\xC3\xA9.txt"}},
      {"m", {"Maps/", "maze.dat"}},
      {"MA", {"Maps/", "maze.dat"}},  // letters A to Z in either case, as the archive compares them
      {"map", {"Maps/"}},
      {"Maps/", {"Maps/Deep/", "Maps/m1.dat"}},
      {"maps\\d", {"maps\\Deep/"}},  // the typed folder part is kept as typed
      {"/Maps/Deep/", {"/Maps/Deep/m2.dat"}},
      {"\xC3\x89", {"\xC3\x89t\xC3\xA9.txt"}},
      {"x", {}},
      {"Nothing/", {}},
      {"notes.txt/", {}},  // a file holds nothing
      {"\xE2\x82\xAC\xE2\x88\x9E", {}},  // no Windows-1252 form
  };
  for (const auto& c : cases) EXPECT_EQ(Offered(c.Typed), c.Expected) << "typed \"" << c.Typed << "\"";
}

TEST_F(Completion, IsQuietOnErrorsAndChangesNothing) {
  const auto before = ReadBytes(dir_ / "a.vfs");
  const auto hashList = ReadBytes(dir_ / "a.ht");
  WriteText(dir_ / "text.vfs", "not an archive");
  for (const V& args : {V{"__complete", "missing.vfs", ""}, V{"__complete", "text.vfs", "a"}}) {
    TCliResult r = Cli(args);
    EXPECT_NE(r.Code, 0) << args[1];
    EXPECT_EQ(r.Out, "") << args[1];
    EXPECT_EQ(r.Err, "") << args[1];
  }
  Offered("Maps/");
  EXPECT_EQ(ReadBytes(dir_ / "a.vfs"), before);
  EXPECT_EQ(ReadBytes(dir_ / "a.ht"), hashList);
  EXPECT_FALSE(fs::exists(dir_ / "missing.vfs"));
  EXPECT_EQ(Cli({"--help"}).Out.find("__complete"), std::string::npos) << "kept out of the help";
}

}  // namespace
