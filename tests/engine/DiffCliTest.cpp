// corvanta-cli diff and apply: the lines, JSON and totals it prints, exit
// statuses as diff(1) has them, stored dates with --dates, a patch round
// trip, update --dry-run agreeing with diff, and --date on the changing
// commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "CliRun.h"
#include "TestArchive.h"

using namespace vfs::test;

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Runs the command line in a temporary folder that holds two folders, a and b, and an archive of
// each. SetUp writes the folders first, because Store lists them to fill a.vfs and b.vfs. The
// sides differ by one edit, one removed folder and one new file, while Maps and maps differ only
// in case and must pair up. The archives carry different days, so a test can make dates count.
class DiffCli : public ::testing::Test {
 protected:
  TTempDir dir_;

  TCliResult Cli(const V& args) { return RunCliIn(dir_.Path(), args); }
  void Ok(const V& args) {
    TCliResult r = Cli(args);
    ASSERT_EQ(r.Code, 0) << args[0] << ": " << r.Err;
  }
  void Make(const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(dir_ / relative).parent_path());
    WriteText(dir_ / relative, text);
  }
  // An archive of a folder's top-level entries, stamped with day.
  void Store(const std::string& archive, const std::string& folder, const std::string& day) {
    Ok({"new", archive, "--date", day});
    V add = {"add", archive, "--date", day};
    for (const auto& e : fs::directory_iterator(dir_ / folder)) add.push_back(e.path().string());
    Ok(add);
  }

  void SetUp() override {
    Make("a/same.txt", "same");
    Make("a/edited.txt", "AAAA");
    Make("a/gone/inner.txt", "inner");
    Make("a/Maps/m1.dat", "m1");
    Make("b/same.txt", "same");
    Make("b/edited.txt", "AAAB");
    Make("b/new.txt", "new");
    Make("b/maps/m1.dat", "m1");
    Store("a.vfs", "a", "2020-01-01");
    Store("b.vfs", "b", "2021-06-15");
  }
};

TEST_F(DiffCli, PrintsOneLineADifferenceAndExitsAsDiffDoes) {
  const V lines = {"M edited.txt", "D gone/", "D gone/inner.txt", "A new.txt"};
  for (const V& sides : {V{"a.vfs", "b.vfs"}, V{"a.vfs", "b"}, V{"a", "b.vfs"}}) {
    TCliResult r = Cli({"diff", sides[0], sides[1]});
    EXPECT_EQ(r.Code, 1) << sides[0] << " " << sides[1] << ": " << r.Err;
    EXPECT_EQ(TextLines(r.Out), lines) << sides[0] << " " << sides[1];
  }
  // The files in a were written just now and a.vfs is stamped 2020, yet without --dates that is no
  // difference.
  TCliResult same = Cli({"diff", "a.vfs", "a"});
  EXPECT_EQ(same.Code, 0) << same.Err;
  EXPECT_EQ(same.Out, "");

  TCliResult json = Cli({"diff", "a.vfs", "b.vfs", "--json", "edited.txt", "new.txt"});
  EXPECT_EQ(json.Code, 1);
  EXPECT_EQ(json.Out, "[\n  {\"status\": \"M\", \"path\": \"edited.txt\", \"size_a\": 4, \"size_b\": 4},\n"
                      "  {\"status\": \"A\", \"path\": \"new.txt\", \"size_a\": 0, \"size_b\": 3}\n]\n");
  TCliResult stat = Cli({"diff", "a.vfs", "b.vfs", "--stat"});
  // Bytes are summed over the reported files: edited.txt 4 and gone/inner.txt 5 make 9 in A,
  // edited.txt 4 and new.txt 3 make 7 in B. The folder gone/ counts as a deletion too, hence 2.
  EXPECT_EQ(TextLines(stat.Out).back(),
            "1 added, 2 deleted, 1 modified, 0 changed kind, 0 dated, 0 in trouble; 9 bytes in A, 7 bytes in B");

  // Same bytes under other stored dates: reported only when asked.
  TCliResult dates = Cli({"diff", "a.vfs", "b.vfs", "--dates", "same.txt", "maps"});
  EXPECT_EQ(dates.Code, 1);
  EXPECT_EQ(TextLines(dates.Out), (V{"d Maps/m1.dat", "d same.txt"}));

  Make("c/\xE6\x97\xA5.txt", "no stored name");
  TCliResult trouble = Cli({"diff", "a.vfs", "c"});
  // Trouble outranks difference: the entries of a.vfs are missing from c as well, which alone
  // would give 1.
  EXPECT_EQ(trouble.Code, 2);
  EXPECT_NE(trouble.Out.find("! \xE6\x97\xA5.txt: "), std::string::npos) << trouble.Out;
  EXPECT_EQ(Cli({"diff", "a.vfs", "missing.vfs"}).Code, 2);
}

TEST_F(DiffCli, APatchAndItsDeletionsTurnAIntoB) {
  for (const V& sides : {V{"a.vfs", "b.vfs"}, V{"a.vfs", "b"}}) {
    fs::copy_file(dir_ / "a.vfs", dir_ / "base.vfs", fs::copy_options::overwrite_existing);
    // base.vfs is a fresh copy on each pass, so a base.ht left from the pass before must not stand
    // beside it. On the first pass there is none, and remove then just returns false.
    fs::remove(dir_ / "base.ht");
    // The second pass finds p.vfs and gone.txt from the first, hence --force. Writing a patch does
    // not change the exit status: 1 still means that differences were found.
    TCliResult made = Cli({"diff", sides[0], sides[1], "--patch", "p.vfs", "--deletions", "gone.txt", "--force"});
    ASSERT_EQ(made.Code, 1) << made.Err;
    EXPECT_EQ(TextLines(Cli({"ls", "p.vfs"}).Out).size(), 2u) << "edited.txt and new.txt only";
    Ok({"apply", "base.vfs", "p.vfs", "--deletions", "gone.txt", "--date", "2022-02-02"});
    // Applying stamps 2022-02-02, which this diff ignores because it runs without --dates.
    TCliResult after = Cli({"diff", "base.vfs", sides[1]});
    EXPECT_EQ(after.Code, 0) << sides[1] << ": " << after.Out << after.Err;
    EXPECT_EQ(Cli({"check", "base.vfs"}).Code, 0);
  }
}

TEST_F(DiffCli, UpdateDryRunForeseesWhatDiffReports) {
  TCliResult diff = Cli({"diff", "a.vfs", "b"});
  TCliResult dry = Cli({"update", "a.vfs", "b", "--delete", "--dry-run"});
  ASSERT_EQ(dry.Code, 0) << dry.Err;
  V changed = TextLines(dry.Out);
  changed.pop_back();  // the summary
  V reported = TextLines(diff.Out);
  // Only the set of lines must agree, not the order in which the two commands print them.
  std::sort(changed.begin(), changed.end());
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(changed, reported);
}

TEST_F(DiffCli, ABadDateIsAUsageError) {
  // In turn: no month 13, no leap day in 2021, a year before DOS dates begin in 1980, missing zero
  // padding, and no date at all.
  for (const char* day : {"2020-13-01", "2021-02-29", "1979-12-31", "2020-1-1", "yesterday"}) {
    TCliResult r = Cli({"mkdir", "a.vfs", "x", "--date", day});
    EXPECT_EQ(r.Code, 2) << day;
    EXPECT_NE(r.Err.find(day), std::string::npos) << r.Err;
  }
  Ok({"mkdir", "a.vfs", "x", "--date", "2024-02-29"});
  TCliResult ls = Cli({"ls", "a.vfs", "x", "--long"});
  EXPECT_NE(ls.Out.find("2024-02-29"), std::string::npos) << ls.Out;
}

}  // namespace
