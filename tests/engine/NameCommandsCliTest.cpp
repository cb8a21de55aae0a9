// mv, mkdir, find and update on the command line, patterns for ls and
// extract, and the same requests as batch lines: what each prints, its exit
// status, and what the archive holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "CliRun.h"
#include "TestArchive.h"

using namespace vfs;
using namespace vfs::test;

namespace {

namespace fs = std::filesystem;

// Takes its argument by value and sorts the copy, so two listings can be compared without
// depending on the order the program prints them in.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every file below a folder by relative path, with its bytes.
std::map<std::string, std::vector<uint8_t>> Tree(const fs::path& root) {
  // Directories get an entry too, with an empty vector as value, so comparing two trees also
  // catches a missing or left-over folder. A map keeps the comparison independent of the order in
  // which the iterator visits entries.
  std::map<std::string, std::vector<uint8_t>> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? ReadBytes(e.path().string()) : std::vector<uint8_t>{};
  return out;
}

using V = std::vector<std::string>;

// Fixture for the whole suite. GoogleTest builds a new one for each test, so every test starts
// from its own folder and a newly filled a.vfs, and may change both freely.
class NameCommands : public ::testing::Test {
 protected:
  TTempDir dir_;

  TCliResult Cli(const std::vector<std::string>& args, const std::string& input = "") {
    return RunCliIn(dir_.Path(), args, input);
  }
  // For steps that must succeed before a test can go on. ASSERT_EQ returns from this helper only,
  // so after a failure the calling test still runs its next line. The message reads args[0], so
  // args must not be empty.
  void Ok(const std::vector<std::string>& args) {
    TCliResult r = Cli(args);
    ASSERT_EQ(r.Code, 0) << args[0] << ": " << r.Err;
  }
  void Make(const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(dir_ / relative).parent_path());
    WriteText(dir_ / relative, text);
  }
  // With no path, ls prints entries at all depths, and a directory ends in a slash: "maps/",
  // "maps/deep/". Expected values need that slash.
  V Listed() { return Sorted(TextLines(Cli({"ls", "a.vfs"}).Out)); }

  // maps/ (m1.dat, deep/m2.dat), a[1].dat, a1.dat, notes.txt
  void SetUp() override {
    Make("src/maps/m1.dat", "m1");
    Make("src/maps/deep/m2.dat", "m2");
    // This pair belongs together: read as a pattern, a[1].dat matches a1.dat and not itself, which
    // is what the pattern test relies on.
    Make("src/a[1].dat", "bracketed");
    Make("src/a1.dat", "plain");
    Make("src/notes.txt", "notes");
    // The damaged-archive test computes a byte offset from these two sizes, so change them there
    // as well. The add below fills four of the eight root rows: maps and three files.
    Ok({"new", "a.vfs", "--clusters", "256", "--root-entries", "8"});
    Ok({"add", "a.vfs", "src/maps", "src/a[1].dat", "src/a1.dat", "src/notes.txt"});
  }
};

TEST_F(NameCommands, MvRenamesOrMovesAsMvDoes) {
  Ok({"mv", "a.vfs", "notes.txt", "readme.txt"});  // DEST is no directory: a rename
  Ok({"mv", "a.vfs", "a1.dat", "readme.txt", "maps/deep"});  // several: into DEST
  Ok({"mv", "a.vfs", "maps/deep/m2.dat", "/"});
  // By now maps/deep holds a1.dat and readme.txt, and m2.dat has left for the root. No entry is
  // called first.dat, so the last part of DEST becomes the new name.
  Ok({"mv", "a.vfs", "maps/m1.dat", "maps/deep/first.dat"});  // into another directory, renamed
  EXPECT_EQ(Listed(), Sorted({"maps/", "maps/deep/", "maps/deep/a1.dat", "maps/deep/readme.txt",
                              "maps/deep/first.dat", "a[1].dat", "m2.dat"}));
  TCliResult cat = Cli({"cat", "a.vfs", "maps/deep/first.dat"});
  EXPECT_EQ(cat.Out, "m1");
  EXPECT_EQ(Cli({"check", "a.vfs"}).Code, 0);
}

TEST_F(NameCommands, MvAndMkdirRefusalsExitOneAndChangeNothing) {
  // Taken once before all the cases and compared after the last one, so a single changed byte from
  // any refusal fails the test.
  const auto before = ReadBytes(dir_ / "a.vfs");
  struct TCase {
    V Args;
    // A fragment that must occur somewhere in the error text, not the whole message. In the mkdir
    // case the argument is "Maps" but the message quotes the stored spelling, "maps".
    const char* Says;
  } cases[] = {
      {{"mv", "a.vfs", "maps", "maps/deep"}, "below itself"},
      {{"mv", "a.vfs", "a1.dat", "MAPS/m1.dat/x"}, "is not a directory"},
      {{"mv", "a.vfs", "a1.dat", "notes.txt", "nowhere"}, "\"nowhere\" is not a directory"},
      {{"mv", "a.vfs", "maps/deep", "a1.dat"}, "already exists"},
      {{"mv", "a.vfs", "a1.dat", "x:y"}, "drive form"},
      {{"mv", "a.vfs", "missing.txt", "maps"}, "is not stored"},
      {{"mkdir", "a.vfs", "Maps"}, "\"maps\" already exists"},
      {{"mkdir", "a.vfs", "notes.txt/sub"}, "already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[2]);
    TCliResult r = Cli(c.Args);
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadBytes(dir_ / "a.vfs"), before);
  // Exit status 2 stands for a wrong command line, while the refusals above exit with 1 because
  // the request was well formed but could not be carried out.
  EXPECT_EQ(Cli({"mv", "a.vfs", "a1.dat"}).Code, 2) << "a SOURCE without a DEST is wrong usage";
}

TEST_F(NameCommands, AFullRootTableRefusesTheTopLevel) {
  Ok({"new", "full.vfs", "--clusters", "64", "--root-entries", "2"});
  // maps and notes.txt take both root rows. Another top-level name then has nowhere to go,
  // although the clusters are far from used up.
  Ok({"add", "full.vfs", "src/maps", "src/notes.txt"});
  const auto before = ReadBytes(dir_ / "full.vfs");
  for (const V& args : {V{"mv", "full.vfs", "maps/m1.dat", "/"}, V{"mkdir", "full.vfs", "more"}}) {
    TCliResult r = Cli(args);
    EXPECT_EQ(r.Code, 1) << args[0];
    EXPECT_NE(r.Err.find("root table is full"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadBytes(dir_ / "full.vfs"), before);
  // Replacing an entry needs no further root row, so this works in the full table where the move
  // to "/" did not. NOTES.TXT finds notes.txt because names match regardless of case.
  Ok({"mv", "full.vfs", "maps/m1.dat", "NOTES.TXT"});  // a stored file gives way
  EXPECT_EQ(Cli({"cat", "full.vfs", "notes.txt"}).Out, "m1");
}

TEST_F(NameCommands, MkdirMakesMissingParents) {
  // Neither mods nor mods/v1 exists yet, while maps/deep does, so one command covers both creating
  // parents and using those already there.
  Ok({"mkdir", "a.vfs", "mods/v1/textures", "maps/deep/more"});
  V listed = Listed();
  for (const char* made : {"mods/", "mods/v1/", "mods/v1/textures/", "maps/deep/more/"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), made), listed.end()) << made;
}

TEST_F(NameCommands, FindMatchesNamesOrWholePathsAndFiltersByKind) {
  // A pattern without a slash is held against the last name at any depth, and case is ignored:
  // *.DAT finds maps/deep/m2.dat.
  EXPECT_EQ(Sorted(TextLines(Cli({"find", "a.vfs", "*.DAT"}).Out)),
            Sorted({"maps/m1.dat", "maps/deep/m2.dat", "a[1].dat", "a1.dat"}));
  // With a slash the whole path must match and * stops at the next slash, so maps/deep/ is found
  // but maps/deep/m2.dat is not.
  EXPECT_EQ(Sorted(TextLines(Cli({"find", "a.vfs", "maps/*"}).Out)), Sorted({"maps/m1.dat", "maps/deep/"}));
  EXPECT_EQ(TextLines(Cli({"find", "a.vfs", "--type", "d"}).Out).size(), 2u);
  EXPECT_EQ(Sorted(TextLines(Cli({"find", "a.vfs", "*", "--type", "f"}).Out)).size(), 5u);
  TCliResult json = Cli({"find", "a.vfs", "notes.*", "--json"});
  EXPECT_EQ(json.Code, 0);
  EXPECT_NE(json.Out.find("\"path\": \"notes.txt\""), std::string::npos) << json.Out;
  TCliResult none = Cli({"find", "a.vfs", "*.wav"});
  // Finding nothing exits with 1 and prints nothing to the output, so a script can tell it from a
  // match; an unknown --type value exits with 2.
  EXPECT_EQ(none.Code, 1);
  EXPECT_TRUE(none.Out.empty());
  EXPECT_EQ(Cli({"find", "a.vfs", "--type", "x"}).Code, 2);
}

TEST_F(NameCommands, LsAndExtractTakePatternsButAStoredPathWins) {
  // Treated as a pattern this would give a1.dat. The stored path of that exact spelling is tried
  // first.
  EXPECT_EQ(TextLines(Cli({"ls", "a.vfs", "a[1].dat"}).Out), V{"a[1].dat"});
  EXPECT_EQ(Sorted(TextLines(Cli({"ls", "a.vfs", "a[0-9].dat", "--literal"}).Out)), V{});
  EXPECT_EQ(Cli({"ls", "a.vfs", "a[0-9].dat", "--literal"}).Code, 1);
  // [0-9] stands for one character, so a1.dat matches and a[1].dat, with three characters in that
  // place, does not.
  EXPECT_EQ(TextLines(Cli({"ls", "a.vfs", "a[0-9].dat"}).Out), V{"a1.dat"});
  EXPECT_EQ(Sorted(TextLines(Cli({"ls", "a.vfs", "maps"}).Out)),
            Sorted({"maps/", "maps/m1.dat", "maps/deep/", "maps/deep/m2.dat"}));

  // A plain directory path brings everything below it, and a pattern can stand beside it in the
  // same call. The .dat files at the top level match neither and must stay out.
  Ok({"extract", "a.vfs", "out", "maps", "*.txt"});
  EXPECT_EQ(Tree(dir_.Path() / "out"),
            (std::map<std::string, std::vector<uint8_t>>{{"maps", {}},
                                                         {"maps/m1.dat", {'m', '1'}},
                                                         {"maps/deep", {}},
                                                         {"maps/deep/m2.dat", {'m', '2'}},
                                                         {"notes.txt", {'n', 'o', 't', 'e', 's'}}}));
  TCliResult none = Cli({"extract", "a.vfs", "out2", "*.wav"});
  EXPECT_EQ(none.Code, 1);
  EXPECT_NE(none.Err.find("\"*.wav\" matches nothing"), std::string::npos) << none.Err;
}

// The edited m1.dat keeps its length, "m1" against "M1", so size alone can't reveal the change.
// notes.txt has equal bytes on both sides and must not be reported.
TEST_F(NameCommands, UpdateDryRunThenUpdateAgreesWithAddAndRm) {
  // The modder's folder: one file edited in place, one new, one gone.
  Make("work/maps/m1.dat", "M1");
  Make("work/maps/added.dat", "added");
  Make("work/notes.txt", "notes");
  Ok({"mkdir", "a.vfs", "game"});
  Ok({"add", "a.vfs", "--to", "game", "src/maps", "src/notes.txt"});
  Ok({"new", "b.vfs", "--clusters", "256", "--root-entries", "8"});
  Ok({"add", "b.vfs", "src/maps", "src/notes.txt"});
  // Read after the setup commands above, which write a.vfs themselves. The dry run must leave both
  // the archive and a.ht as they are here.
  const auto before = ReadBytes(dir_ / "a.vfs"), list = ReadBytes(dir_ / "a.ht");

  TCliResult dry = Cli({"update", "a.vfs", "work", "--to", "game", "--delete", "--dry-run"});
  EXPECT_EQ(dry.Code, 0) << dry.Err;
  // The deleted count includes directories: maps/deep and the m2.dat inside it make 2. The dry
  // run's lines are compared unsorted, so their order is part of the test.
  const V expected = {"D game/maps/deep/", "D game/maps/deep/m2.dat", "A game/maps/added.dat",
                      "M game/maps/m1.dat", "1 added, 1 changed, 2 deleted (dry run: nothing was written)"};
  EXPECT_EQ(TextLines(dry.Out), expected);
  EXPECT_EQ(ReadBytes(dir_ / "a.vfs"), before);
  EXPECT_EQ(ReadBytes(dir_ / "a.ht"), list);

  TCliResult real = Cli({"update", "a.vfs", "work", "--to", "game", "--delete"});
  EXPECT_EQ(real.Code, 0) << real.Err;
  V lines = TextLines(real.Out);
  // Must stop the test on a mismatch, since the next line steps back from lines.end(), which is
  // invalid for an empty vector.
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(V(lines.begin(), lines.end() - 1), V(expected.begin(), expected.end() - 1));
  EXPECT_EQ(lines.back(), "1 added, 1 changed, 2 deleted");
  EXPECT_EQ(TextLines(Cli({"update", "a.vfs", "work", "--to", "game", "--delete"}).Out),
            V{"0 added, 0 changed, 0 deleted (already up to date)"});

  // The same by hand in b.vfs: add over it, then rm what the folder lacks.
  Ok({"add", "b.vfs", "work/maps", "work/notes.txt"});
  Ok({"rm", "b.vfs", "maps/deep"});
  // a.vfs also holds the fixture's top-level files, so only game is extracted. The output keeps
  // the stored path, hence the comparison with xa/game.
  Ok({"extract", "a.vfs", "xa", "game"});
  Ok({"extract", "b.vfs", "xb"});
  EXPECT_EQ(Tree(dir_.Path() / "xa/game"), Tree(dir_.Path() / "xb"));
  EXPECT_EQ(Cli({"check", "a.vfs"}).Code, 0);
}

TEST_F(NameCommands, UpdateStreamsBothSidesInsteadOfHoldingFiles) {
  if (!kPeakMemoryMeaningful) GTEST_SKIP() << "peak memory means nothing under a sanitizer";
  {
    // Freed before the runs: a child forked from this process starts with its memory.
    std::vector<uint8_t> big(64u << 20);
    uint32_t x = 12345;
    // The top byte is used because the low bits of such a generator repeat quickly: its lowest
    // byte cycles every 256 steps.
    for (auto& b : big) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);  // incompressible
    fs::create_directories(dir_ / "big");
    WriteBytes(dir_ / "big/big.bin", big);
  }
  Ok({"new", "big.vfs", "--clusters", "20000"});
  Ok({"update", "big.vfs", "big"});
  // The second run finds the file on both sides and has to compare 64 MiB with 64 MiB. Its peak is
  // the one measured: the limit of 40 MiB is less than one copy of the file.
  TCliResult same = Cli({"update", "big.vfs", "big"});
  EXPECT_EQ(same.Code, 0) << same.Err;
  EXPECT_EQ(TextLines(same.Out), V{"0 added, 0 changed, 0 deleted (already up to date)"});
  EXPECT_LT(same.PeakKiB, 40 * 1024) << "a 64 MB file was held whole";
}

TEST_F(NameCommands, BatchTakesMvMkdirAndUpdateLines) {
  Make("work/x.txt", "x");
  // Each line builds on the one before: notes.txt goes into stage/one because the first line made
  // it, and update creates stage/two itself.
  WriteText(dir_ / "script.txt",
            "mkdir stage/one\n"
            "mv notes.txt stage/one\n"
            "update work --to stage/two\n"
            "mv a1.dat maps/deep\n");
  TCliResult r = Cli({"batch", "a.vfs", "script.txt"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  V listed = Listed();
  for (const char* expected : {"stage/one/notes.txt", "stage/two/x.txt", "maps/deep/a1.dat"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), expected), listed.end()) << expected;
  // The second line fails because maps can't move below itself. What came before it stays in the
  // archive, and the line after it is not run.
  WriteText(dir_ / "bad.txt", "mkdir fine\nmv maps maps/deep\nmkdir never\n");
  TCliResult bad = Cli({"batch", "a.vfs", "bad.txt"});
  EXPECT_EQ(bad.Code, 1);
  EXPECT_NE(bad.Err.find("line 2 failed"), std::string::npos) << bad.Err;
  listed = Listed();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "fine/"), listed.end());
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "never/"), listed.end());
}

TEST_F(NameCommands, ADamagedArchiveIsReadOnlyForEveryChange) {
  // A root row whose first cluster lies past the table makes the archive read-only.
  const uint64_t rootTable = 52 + 256 + 8ull * 256;
  for (uint32_t slot = 0; slot < 8; ++slot) {
    auto bytes = ReadBytes(dir_ / "a.vfs");
    // A row begins with its name, and notes.txt is the only top-level entry starting with n, so
    // just one row is patched. 9999 lies well beyond the archive's 256 clusters.
    if (bytes[rootTable + 88 * slot] == 'n') PatchU32(dir_ / "a.vfs", rootTable + 88 * slot + 76, 9999);
  }
  // Read after the patch, so the final comparison shows that the refused commands and the dry run
  // wrote nothing to the damaged archive.
  const auto before = ReadBytes(dir_ / "a.vfs");
  Make("work/x.txt", "x");
  for (const V& args : {V{"mv", "a.vfs", "a1.dat", "b1.dat"}, V{"mkdir", "a.vfs", "new"},
                        V{"update", "a.vfs", "work"}}) {
    SCOPED_TRACE(args[0]);
    TCliResult r = Cli(args);
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("can't be changed"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(Cli({"update", "a.vfs", "work", "--dry-run"}).Code, 0) << "a dry run only reads";
  EXPECT_EQ(ReadBytes(dir_ / "a.vfs"), before);
}

}  // namespace
