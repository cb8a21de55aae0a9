// Updating a directory of the archive from a folder: the plan a dry run
// shows is what the update does, the result agrees with a plain add and
// delete path by path and byte by byte, and an unchanged folder writes
// nothing at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Journal.h"
#include "Requests.h"
#include "TestArchive.h"
#include "UpdateRequest.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;

namespace {

namespace fs = std::filesystem;

// Every stored file and folder below the top level, by lower-case path,
// with its bytes ("/" for a folder).
std::map<std::string, std::string> Contents(TVFSFile& a) {
  // Keyed by path and holding only contents, so two archives compare equal even when their entries
  // or clusters lie in a different order.
  std::map<std::string, std::string> out;
  for (uint32_t i = 0; i < a.Tree->Count(); ++i) {
    const TTreeFileInfo& n = a.Tree->Node(i);
    // The index range can include nodes that are no longer live, so they are passed over.
    if (!n.IsLive()) continue;
    std::string bytes = "/";
    if (HasAttr(n.Entry->Attribs, vfaFile)) {
      // An empty file must end up as an empty string, apart from the mark of a folder.
      bytes.clear();
      // The contents may arrive in several pieces, so each is appended.
      a.ReadFileContents(i, [&](const uint8_t* d, size_t c) { bytes.append(reinterpret_cast<const char*>(d), c); });
    }
    std::string key = n.Path;
    // The cast matters for name bytes above 0x7F: tolower is undefined for negative values other
    // than EOF.
    for (char& ch : key) ch = char(std::tolower((unsigned char)ch));
    out[key] = bytes;
  }
  return out;
}

// Turns each change into one readable line, such as "A game\newdir\": the kind, a space and the
// path, with a closing backslash for a directory. Order is kept, so comparing lists also checks
// the sequence of the plan.
std::vector<std::string> Lines(const std::vector<TUpdateChange>& changes) {
  std::vector<std::string> lines;
  for (const auto& c : changes) lines.push_back(std::string(1, c.Kind) + " " + c.Path + (c.Directory ? "\\" : ""));
  return lines;
}

// Every test starts from an archive holding the old folder under game, next to a new folder that
// differs from it in each way an update must notice: added, resized, edited, removed, and a file
// replaced by a folder.
class UpdateRequest : public ::testing::Test {
 protected:
  TTempDir dir;
  // Initialised from dir, so it must stay declared after it.
  std::string archive = dir / "u.vfs";

  void SetUp() override {
    // What the archive holds first.
    Make("old/game/same.txt", "unchanged");
    Make("old/game/resized.txt", "short");
    // The new text AAAB has the same length, so a comparison by size alone would miss this change.
    Make("old/game/edited.txt", "AAAA");
    Make("old/game/gone.txt", "only stored");
    Make("old/game/gonedir/inner.txt", "inner");
    Make("old/game/becomes", "a file that turns into a folder");
    CreateArchive(archive);
    // Local to SetUp, so the archive is no longer held open when a test begins.
    auto a = OpenArchive(archive);
    ASSERT_TRUE(AddSources(*a, "", {dir / "old/game"}).Ok());
    // The folder the modder works in.
    Make("new/game/same.txt", "unchanged");
    Make("new/game/resized.txt", "longer now");
    Make("new/game/edited.txt", "AAAB");
    Make("new/game/added.txt", "new");
    Make("new/game/newdir/deep/n.txt", "deep");
    Make("new/game/becomes/x.txt", "x");
  }
  void Make(const std::string& relative, const std::string& text) {
    // The parent folders are made first, so that the tests can name nested paths freely.
    fs::create_directories(fs::path(dir / relative).parent_path());
    WriteText(dir / relative, text);
  }
  // Deletion is on unless a test turns it off; the target is always the game directory.
  TUpdateOutcome Update(TVFSFile& a, bool dryRun, bool withDelete = true) {
    TUpdateOptions o;
    o.DryRun = dryRun;
    o.Delete = withDelete;
    return UpdateFromFolder(a, dir / "new/game", "game", o);
  }
};

TEST_F(UpdateRequest, ADryRunForeseesTheUpdateAndTheUpdateAgreesWithAddAndDelete) {
  // The list file beside the archive is recorded too, since a dry run must leave both alone.
  const auto bytesBefore = ReadBytes(archive), listBefore = ReadBytes(dir / "u.ht");
  std::vector<std::string> foreseen;
  {
    auto a = OpenArchive(archive, TAccess::ReadOnly);  // a dry run needs no right to change
    TUpdateOutcome dry = Update(*a, true);
    ASSERT_TRUE(dry.Request.Ok()) << dry.Request.Errors.front();
    foreseen = Lines(dry.Changes);
  }
  EXPECT_EQ(ReadBytes(archive), bytesBefore);
  EXPECT_EQ(ReadBytes(dir / "u.ht"), listBefore);
  EXPECT_FALSE(fs::exists(JournalPathOf(archive)));
  // same.txt is absent because nothing changed. becomes is a single M line with a backslash, not a
  // deletion plus an addition, and a removed folder is listed together with its contents.
  const std::vector<std::string> expected = {
      // a directory's deletions first, then what the folder holds, each by name
      "D game\\gone.txt", "D game\\gonedir\\", "D game\\gonedir\\inner.txt", "A game\\added.txt",
      "M game\\becomes\\", "A game\\becomes\\x.txt", "M game\\edited.txt", "A game\\newdir\\",
      "A game\\newdir\\deep\\", "A game\\newdir\\deep\\n.txt", "M game\\resized.txt"};
  EXPECT_EQ(foreseen, expected);

  auto a = OpenArchive(archive);
  const uint32_t same = a->Tree->FindPath("game\\same.txt");
  // The first cluster is remembered because storing the file again could move it even with equal
  // contents.
  const uint32_t sameCluster = a->Tree->Node(same).Entry->FirstCluster;
  TUpdateOutcome done = Update(*a, false);
  ASSERT_TRUE(done.Request.Ok()) << done.Request.Errors.front();
  EXPECT_EQ(Lines(done.Changes), foreseen);
  // The five are added.txt, becomes\x.txt, edited.txt, newdir\deep\n.txt and resized.txt; folders
  // and deletions do not count.
  EXPECT_EQ(done.Request.Done, 5u) << "files stored: the added and the changed ones";
  EXPECT_EQ(a->Tree->Node(a->Tree->FindPath("game\\same.txt")).Entry->FirstCluster, sameCluster)
      << "an unchanged file is not stored again";

  // The same by hand: add the folder over the stored one, then delete what it lacks.
  const std::string reference = dir / "r.vfs";
  CreateArchive(reference);
  auto r = OpenArchive(reference);
  ASSERT_TRUE(AddSources(*r, "", {dir / "old/game"}).Ok());
  // becomes is deleted as well because it is a stored file where the new folder has a directory.
  // This has to happen before the add.
  ASSERT_TRUE(DeletePaths(*r, {"game\\gone.txt", "game\\gonedir", "game\\becomes"}).Ok());
  ASSERT_TRUE(AddSources(*r, "", {dir / "new/game"}).Ok());
  // Closed before the same file is opened again for reading.
  a->Close();
  EXPECT_EQ(Contents(*OpenArchive(archive, TAccess::ReadOnly)), Contents(*r));
}

TEST_F(UpdateRequest, AnUnchangedFolderWritesNothing) {
  auto a = OpenArchive(archive);
  // This first update does the real work and brings the archive level with the folder; only the
  // second one has nothing to do.
  ASSERT_TRUE(Update(*a, false).Request.Ok());
  // Both snapshots are taken after a close, so anything written on closing is included in the
  // comparison.
  a->Close();
  const auto bytes = ReadBytes(archive), list = ReadBytes(dir / "u.ht");
  a = OpenArchive(archive);
  TUpdateOutcome again = Update(*a, false);
  EXPECT_TRUE(again.Request.Ok());
  // Success alone would not tell an idle update from a working one, so the request also has to
  // report that it was unneeded.
  EXPECT_TRUE(again.Request.Unneeded);
  EXPECT_TRUE(again.Changes.empty());
  a->Close();
  EXPECT_EQ(ReadBytes(archive), bytes);
  EXPECT_EQ(ReadBytes(dir / "u.ht"), list);
}

TEST_F(UpdateRequest, WithoutDeleteStoredExtrasStayAndANewTargetIsMade) {
  auto a = OpenArchive(archive);
  TUpdateOutcome kept = Update(*a, false, /*withDelete=*/false);
  ASSERT_TRUE(kept.Request.Ok());
  EXPECT_NE(a->Tree->FindPath("game\\gone.txt"), NotFound);
  // Besides the file still being there, no deletion may be announced either.
  for (const auto& c : kept.Changes) EXPECT_NE(c.Kind, 'D') << c.Path;

  // Neither mods nor v2 exists yet. Both levels are made and reported, the parent before its
  // child.
  TUpdateOutcome fresh = UpdateFromFolder(*a, dir / "new/game", "mods\\v2", {});
  ASSERT_TRUE(fresh.Request.Ok());
  // Stops the test before the two elements are read from a shorter list.
  ASSERT_GE(fresh.Changes.size(), 2u);
  EXPECT_EQ(Lines({fresh.Changes[0], fresh.Changes[1]}), (std::vector<std::string>{"A mods\\", "A mods\\v2\\"}));
  EXPECT_NE(a->Tree->FindPath("mods\\v2\\newdir\\deep\\n.txt"), NotFound);
}

TEST_F(UpdateRequest, ContentsAreComparedToTheLastByteAcrossPieces) {
  // Compressed in several pieces: the stored side arrives piece by piece.
  std::vector<uint8_t> big = CompressibleBytes(3u << 20, 5);
  fs::create_directories(dir / "big");
  WriteBytes(dir / "big/big.bin", big);
  auto a = OpenArchive(archive);
  ASSERT_TRUE(AddSources(*a, "", {dir / "big/big.bin"}).Ok());
  // If the data were stored uncompressed, the comparison below would no longer test what this case
  // is for.
  ASSERT_TRUE(HasAttr(a->Tree->Node(a->Tree->FindPath("big.bin")).Entry->Attribs, vfaCompressed));
  TUpdateOptions dry;
  dry.DryRun = true;
  // The archive also holds game at its top level, which the big folder lacks. No change is
  // expected for it, so the default options must leave stored extras alone.
  EXPECT_TRUE(UpdateFromFolder(*a, dir / "big", "", dry).Changes.empty());
  // Flips one bit of the last byte and keeps the length, so the difference shows only if the
  // comparison runs to the very end.
  big.back() ^= 1;
  WriteBytes(dir / "big/big.bin", big);
  EXPECT_EQ(Lines(UpdateFromFolder(*a, dir / "big", "", dry).Changes), std::vector<std::string>{"M big.bin"});
}

TEST_F(UpdateRequest, RefusalsChangeNothing) {
  const auto bytes = ReadBytes(archive);
  {
    auto ro = OpenArchive(archive, TAccess::ReadOnly);
    // The same call succeeds on a read-only archive as a dry run; as a real update it is refused,
    // and no planned changes are returned.
    TUpdateOutcome out = Update(*ro, false);
    EXPECT_FALSE(out.Request.Ok());
    EXPECT_TRUE(out.Changes.empty());
  }
  auto a = OpenArchive(archive);
  TUpdateOutcome noFolder = UpdateFromFolder(*a, dir / "missing", "game", {});
  // Asserted so that the first error can be read safely in the next check, which looks for a part
  // of the message only.
  ASSERT_EQ(noFolder.Request.Errors.size(), 1u);
  EXPECT_NE(noFolder.Request.Errors[0].Message.find("is not a folder"), std::string::npos);
  // The target path names a stored file, which cannot take the folder's contents.
  TUpdateOutcome intoFile = UpdateFromFolder(*a, dir / "new/game", "game\\same.txt", {});
  ASSERT_EQ(intoFile.Request.Errors.size(), 1u);
  EXPECT_NE(intoFile.Request.Errors[0].Message.find("is a stored file"), std::string::npos);
  a->Close();
  // One comparison after the close covers all three refusals.
  EXPECT_EQ(ReadBytes(archive), bytes);
}

}  // namespace
