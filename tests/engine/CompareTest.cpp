// Comparing archives and folders: every pairing of sides sees the same
// differences in path order, names agree without case, a folder name with
// no stored form and a damaged entry are trouble while the rest is still
// compared, links an add passes over are only warned of, patches carry B's
// changes to A, and update foresees what diff reports.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestArchive.h"
#include "VFSTree.h"
#include "corvanta/Compare.h"
#include "corvanta/Requests.h"

namespace vfs::test {
namespace {

namespace fs = std::filesystem;
using corvanta::Archive;
using corvanta::CompareSide;

// Flattens each difference to its status character, a space and the shown path, keeping the
// outcome's order, so one vector comparison checks kind, path and order together. Status 'M' with
// Shown "edited.txt" becomes "M edited.txt".
std::vector<std::string> Lines(const corvanta::CompareOutcome& out) {
  std::vector<std::string> lines;
  for (const corvanta::Difference& d : out.Differences) lines.push_back(std::string(1, char(d.Status)) + " " + d.Shown);
  return lines;
}

// Each test starts from freshly written folders a and b, whose entries each stand for one kind of
// difference or for a match that must stay silent.
class CompareTest : public ::testing::Test {
 protected:
  TTempDir dir;

  void SetUp() override {
    Make("a/same.txt", "unchanged");
    Make("a/Case.TXT", "same bytes, other case");
    // Four bytes here and four in b ("AAAB"), so the sizes agree and only the contents can reveal
    // the change.
    Make("a/edited.txt", "AAAA");
    Make("a/resized.txt", "short");
    Make("a/gone.txt", "only in A");
    Make("a/olddir/inner.txt", "inner");
    Make("a/turns", "a file that becomes a folder");
    Make("a/sub/deep.bin", std::string(300000, 'q'));  // compressed, several pieces

    Make("b/same.txt", "unchanged");
    Make("b/case.txt", "same bytes, other case");
    Make("b/edited.txt", "AAAB");
    Make("b/resized.txt", "longer now");
    Make("b/new.txt", "only in B");
    Make("b/turns/x.txt", "x");
    std::string deep(300000, 'q');
    // Both deep.bin files are 300000 bytes long and differ only at index 299999, so a comparison
    // that stopped early would call them equal.
    deep[299999] = 'r';  // the last byte of the last piece
    Make("b/sub/deep.bin", deep);
  }

  void Make(const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(dir / relative).parent_path());
    WriteText(dir / relative, text);
  }

  // An archive holding what the folder holds, at its top level.
  std::unique_ptr<Archive> Stored(const std::string& folder) {
    // The archive lands beside its folder, as a.vfs for "a", which is the path tests use to
    // reopen, patch or read it. It captures the folder as it is at the call; a later Make changes
    // only the folder.
    const std::string path = dir / (folder + ".vfs");
    CreateArchive(path);
    auto a = Archive::Open(path, corvanta::Access::Change);
    std::vector<std::string> sources;
    // Passing the folder's children rather than the folder itself keeps stored paths free of a
    // prefix: "edited.txt", not "a/edited.txt".
    for (const auto& e : fs::directory_iterator(dir / folder)) sources.push_back(e.path().string());
    EXPECT_TRUE(corvanta::Add(*a, "", sources).Ok());
    return a;
  }
};

TEST_F(CompareTest, EveryPairingOfSidesReportsTheSameDifferencesInPathOrder) {
  auto a = Stored("a"), b = Stored("b");
  // same.txt and the Case.TXT/case.txt pair are absent because they match. A deleted folder is
  // listed along with its contents, while "turns" gets one T line for the change of type and an A
  // line for the file now inside it.
  const std::vector<std::string> expected = {"M edited.txt", "D gone.txt",  "A new.txt",   "D olddir",
                                             "D olddir/inner.txt", "M resized.txt", "M sub/deep.bin",
                                             "T turns",      "A turns/x.txt"};
  struct Case {
    const char* name;
    CompareSide A, B;
  };
  const Case cases[] = {
      {"archive/archive", CompareSide::OfArchive(*a), CompareSide::OfArchive(*b)},
      {"archive/folder", CompareSide::OfArchive(*a), CompareSide::OfFolder(dir / "b")},
      {"folder/archive", CompareSide::OfFolder(dir / "a"), CompareSide::OfArchive(*b)},
  };
  for (const Case& c : cases) {
    const corvanta::CompareOutcome out = corvanta::Compare(c.A, c.B);
    EXPECT_EQ(Lines(out), expected) << c.name;
    EXPECT_FALSE(out.HasTrouble()) << c.name;
    for (const auto& d : out.Differences) {
      if (d.Shown != "resized.txt") continue;
      EXPECT_EQ(d.SizeA, 5u) << c.name;
      EXPECT_EQ(d.SizeB, 10u) << c.name;
    }
    // The reverse sees the same paths, added and deleted swapped.
    std::vector<std::string> reversed;
    for (std::string line : Lines(corvanta::Compare(c.B, c.A))) {
      // Only A and D depend on direction; M and T read the same both ways. "D gone.txt" therefore
      // comes back as "A gone.txt" and is swapped before the check.
      if (line[0] == 'A' || line[0] == 'D') line[0] = line[0] == 'A' ? 'D' : 'A';
      reversed.push_back(line);
    }
    EXPECT_EQ(reversed, expected) << c.name << " reversed";
  }
  EXPECT_TRUE(corvanta::Compare(CompareSide::OfArchive(*a), CompareSide::OfFolder(dir / "a")).Equal());
  corvanta::CompareOptions only;
  // A folder selects what lies below it, and either case or a backslash is accepted. The request
  // names SUB first, yet the result is still in path order, with olddir ahead of sub.
  only.Paths = {"SUB", "olddir\\inner.txt"};
  EXPECT_EQ(Lines(corvanta::Compare(CompareSide::OfArchive(*a), CompareSide::OfArchive(*b), only)),
            (std::vector<std::string>{"D olddir/inner.txt", "M sub/deep.bin"}));
}

TEST_F(CompareTest, TroubleIsNamedAndTheRestIsStillCompared) {
  auto a = Stored("a");
  // A folder name with no Windows-1252 form, and a stored file whose pieces are damaged.
  Make("a/\xE6\x97\xA5\xE6\x9C\xAC.txt", "no stored name");
  {
    TVFSFile& engine = a->Engine();
    const TVFSEntry& deep = *engine.Tree->Node(engine.Tree->FindPath("sub\\deep.bin")).Entry;
    ASSERT_TRUE(HasAttr(deep.Attribs, vfaCompressed));
    // Clusters count from 1, so FirstCluster 3 would start two cluster sizes past DataOffset. The
    // offset is worked out before the reset below, because engine and deep refer into the open
    // archive.
    const uint64_t at = engine.DataOffset + uint64_t(deep.FirstCluster - 1) * engine.Header.Cluster_Size + 8;
    a.reset();
    PatchBytes(dir / "a.vfs", at, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11});
  }
  a = Archive::Open(dir / "a.vfs");
  Make("a/edited.txt", "AAAC");
  fs::create_symlink("nowhere", dir / "a/link.txt");  // passed over, as an add passes it over
  const corvanta::CompareOutcome out = corvanta::Compare(CompareSide::OfArchive(*a), CompareSide::OfFolder(dir / "a"));
  // Asserted rather than expected, since the checks below index Differences[1] and [2]. The link
  // has no line here; it appears only in Warnings.
  ASSERT_EQ(Lines(out), (std::vector<std::string>{"M edited.txt", "! sub/deep.bin", "! \xE6\x97\xA5\xE6\x9C\xAC.txt"}));
  EXPECT_TRUE(out.HasTrouble());
  EXPECT_NE(out.Differences[1].Reason.find("can't be decompressed"), std::string::npos) << out.Differences[1].Reason;
  EXPECT_EQ(out.Differences[1].TroubleKind, corvanta::ErrorKind::Damaged);
  EXPECT_NE(out.Differences[2].Reason.find("Windows-1252"), std::string::npos) << out.Differences[2].Reason;
  ASSERT_EQ(out.Warnings.size(), 1u);
  EXPECT_NE(out.Warnings[0].find("link.txt\": the link points nowhere"), std::string::npos) << out.Warnings[0];
}

TEST_F(CompareTest, APatchAppliedToABringsItToB) {
  auto a = Stored("a"), b = Stored("b");
  const corvanta::CompareOutcome differences = corvanta::Compare(CompareSide::OfArchive(*a), CompareSide::OfArchive(*b));
  const corvanta::PatchOutcome patch = corvanta::MakePatch(differences, CompareSide::OfArchive(*b), dir / "p.vfs");
  ASSERT_TRUE(patch.Request.Ok()) << patch.Request.Errors.front();
  // olddir/inner.txt is not listed, as it goes with its folder. turns is listed because the stored
  // file has to make way for the folder that holds x.txt.
  EXPECT_EQ(patch.Deletions, (std::vector<std::string>{"gone.txt", "olddir", "turns"}));
  auto p = Archive::Open(dir / "p.vfs");
  const corvanta::Outcome applied = corvanta::ApplyPatch(*a, *p, patch.Deletions);
  ASSERT_TRUE(applied.Ok()) << applied.Errors.front();
  EXPECT_EQ(applied.Done, 5u) << "edited, new, resized, deep and turns/x";
  EXPECT_EQ(Lines(corvanta::Compare(CompareSide::OfArchive(*a), CompareSide::OfArchive(*b))),
            std::vector<std::string>{});
  EXPECT_TRUE(corvanta::Compare(CompareSide::OfArchive(*a), CompareSide::OfFolder(dir / "b")).Equal());
}

TEST_F(CompareTest, AFailingPatchLeavesTheBaseAsItWas) {
  auto a = Stored("a"), b = Stored("b");
  const auto before = ReadBytes(dir / "a.vfs");
  const corvanta::PatchOutcome patch =
      corvanta::MakePatch(corvanta::Compare(CompareSide::OfArchive(*a), CompareSide::OfArchive(*b)),
                          CompareSide::OfArchive(*b), dir / "p.vfs");
  ASSERT_TRUE(patch.Request.Ok());
  // A base where a patched file's directory is a stored file: the store fails.
  ASSERT_TRUE(corvanta::DeletePaths(*a, {"sub"}).Ok());
  ASSERT_TRUE(corvanta::Write(*a, "sub", {'x'}).Ok());
  // The rollback is measured against this snapshot, taken after the base was altered, and not
  // against the one in before.
  const auto changed = ReadBytes(dir / "a.vfs");
  auto p = Archive::Open(dir / "p.vfs");
  const corvanta::Outcome applied = corvanta::ApplyPatch(*a, *p, {"gone.txt"});
  EXPECT_FALSE(applied.Ok());
  // Closes the archive first, so the bytes read next are its final state on disk.
  a.reset();
  EXPECT_EQ(ReadBytes(dir / "a.vfs"), changed) << "the deletion made before the failure is rolled back";
  EXPECT_NE(ReadBytes(dir / "a.vfs"), before);
}

TEST_F(CompareTest, UpdateForeseesTheChangesDiffReports) {
  auto a = Stored("a");
  corvanta::UpdateOptions dry;
  dry.DryRun = true;
  // Without deletions, paths found only in the archive, such as gone.txt, would be missing from
  // the forecast though the comparison reports them.
  dry.Delete = true;
  std::vector<std::string> foreseen;
  for (const auto& c : corvanta::Update(*a, dir / "b", "", dry).Changes) foreseen.push_back(c.Path);
  std::vector<std::string> reported;
  for (const auto& d : corvanta::Compare(CompareSide::OfArchive(*a), CompareSide::OfFolder(dir / "b")).Differences)
    reported.push_back(d.Path);
  // Sorting both lists checks that the same paths occur equally often, leaving the order of
  // Update's changes open.
  std::sort(foreseen.begin(), foreseen.end());
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(foreseen, reported);
}

}  // namespace
}  // namespace vfs::test
