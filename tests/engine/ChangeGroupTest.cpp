// The archive handle and its change groups: requests grouped into one
// transaction leave the same bytes as the same requests one by one (but
// for the digest of intermediate commits), a group keeps other programs out
// until it commits, and a failed write or a death inside a group rolls back
// to its last commit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "FaultInjection.h"
#include "HashFile.h"
#include "TestArchive.h"
#include "TransactionFile.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "corvanta/Requests.h"
#include "corvanta/Text.h"

namespace vfs::test {
namespace {

using corvanta::Archive;
using corvanta::ChangeGroup;

// Fixture with a temporary folder per test. Its sources differ in size and kind: repeated letters,
// a three-byte file, noise, and sixty tiny files for a crowded folder. LockWaitMs is static, so
// the value set here holds for the whole process until TearDown puts the saved one back.
class ChangeGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = TVFSFile::LockWaitMs;
    TVFSFile::LockWaitMs = 150;
    WriteText(dir / "src/a.txt", std::string(9000, 'a'));
    WriteText(dir / "src/b.txt", "bee");
    WriteText(dir / "src/sub/c.txt", std::string(30000, 'c'));
    WriteBytes(dir / "src/sub/noise.bin", RandomBytes(300000));
    WriteText(dir / "edited.txt", "edited");
    // Enough entries that the folder's data takes several clusters.
    for (int i = 0; i < 60; ++i) WriteText(dir / ("many/f" + std::to_string(i) + ".txt"), std::to_string(i));
  }
  void TearDown() override { TVFSFile::LockWaitMs = saved_; }

  // Makes an empty archive in the test's folder and returns its path. Tests that need two archives
  // at once pass distinct names.
  std::string Fresh(const std::string& name) {
    const std::string path = dir / name;
    CreateArchive(path);
    return path;
  }

  TTempDir dir;
  int saved_ = 0;
};

using TSteps = std::function<void(Archive&)>;

// A named list of requests that takes the archive as a parameter, so the same steps can run
// against one handle with a group and another without.
struct TSequence {
  const char* Name;
  TSteps Steps;
};

// The returned reference stays valid, but its elements last only until the next call, which
// replaces them. Callers therefore fetch the entry anew each time and don't hold on to one.
const std::vector<TSequence>& Sequences(const TTempDir& dir) {
  static std::vector<TSequence> all;
  // Assigned on every call, not just once: the lambdas capture dir by reference, and a list kept
  // from an earlier test would refer to that test's folder.
  all = {
      {"add then delete", [&](Archive& a) {
         corvanta::Add(a, "", {dir / "src"});
         corvanta::DeletePaths(a, {"src\\b.txt"});
       }},
      {"add, move, make folders, write bytes", [&](Archive& a) {
         corvanta::Add(a, "", {dir / "src"});
         corvanta::MakeFolders(a, {"maps/x"});
         corvanta::MoveTyped(a, {"src/a.txt"}, "maps/");
         corvanta::Write(a, "maps\\x\\made.bin", std::vector<uint8_t>(5000, 7));
       }},
      {"replace a file twice", [&](Archive& a) {
         corvanta::Add(a, "", {dir / "src/a.txt"});
         // a.txt shrinks from 9000 bytes to 6 and then to 3, so in a group the second replacement
         // works on a result that isn't committed yet.
         corvanta::ReplaceFromCopy(a, "a.txt", dir / "edited.txt");
         corvanta::Write(a, "a.txt", {1, 2, 3});
       }},
      {"rename, delete a folder, defragment", [&](Archive& a) {
         corvanta::Add(a, "", {dir / "src"});
         corvanta::Add(a, "", {dir / "src/a.txt"});
         // The lookup comes right before its use because it yields a node number. The path picks
         // the top-level a.txt and not the one stored under src.
         corvanta::Rename(a, a.Find("a.txt"), "z.txt");
         corvanta::DeletePaths(a, {"src\\sub"});
         corvanta::Defragment(a);
       }},
      {"delete a folder's files one by one, then store and date some again", [&](Archive& a) {
         corvanta::Add(a, "", {dir / "many"});
         // Deletes f0, f2 and so on up to f14 in eight requests, which leaves gaps among the sixty
         // entries. The later steps then store f0 again and add a folder beside them.
         for (int i = 0; i < 16; i += 2) corvanta::DeletePaths(a, {"many\\f" + std::to_string(i) + ".txt"});
         corvanta::Write(a, "many\\f0.txt", {1, 2, 3});
         corvanta::Add(a, "many", {dir / "src/sub"});
         corvanta::SetDate(a, "many\\f1.txt", corvanta::DosDateOf(981173106));
         corvanta::DeletePaths(a, {"many\\sub\\c.txt"});
       }},
  };
  return all;
}

// Runs each sequence on two new archives, once with every request as its own transaction and once
// inside a group, and compares both the archive and its list byte for byte.
TEST_F(ChangeGroupTest, GroupedRequestsLeaveTheBytesOfTheSameRequestsOneByOne) {
  for (size_t i = 0; i < Sequences(dir).size(); ++i) {
    SCOPED_TRACE(Sequences(dir)[i].Name);
    const std::string single = Fresh("single" + std::to_string(i) + ".vfs");
    const std::string grouped = Fresh("grouped" + std::to_string(i) + ".vfs");
    {
      // The inner scopes destroy the handle before the files are read back for the comparison.
      auto a = Archive::Open(single, corvanta::Access::Change);
      Sequences(dir)[i].Steps(*a);
    }
    {
      auto a = Archive::Open(grouped, corvanta::Access::Change);
      ChangeGroup group(*a);
      Sequences(dir)[i].Steps(*a);
      // The group has to be ended by hand, since one that goes out of scope without it is rolled
      // back and the archive would stay empty.
      group.End();
    }
    EXPECT_EQ(ReadBytes(single), ReadBytes(grouped));
    EXPECT_EQ(ReadBytes(HashFileNameOf(single)), ReadBytes(HashFileNameOf(grouped)));
  }
}

TEST_F(ChangeGroupTest, IntermediateCommitsClearTheDigestAndTheLastOneSetsIt) {
  const std::string path = Fresh("steps.vfs");
  auto a = Archive::Open(path, corvanta::Access::Change);
  ChangeGroup group(*a);
  corvanta::Add(*a, "", {dir / "src/a.txt"});
  group.Commit();
  {
    // A second handle can open the archive here because the group has just committed and has made
    // no change since. With an uncommitted change the open would throw, as the next test shows.
    auto seen = OpenArchive(path, TAccess::ReadOnly);
    EXPECT_NE(seen->Tree->FindPath("a.txt"), NotFound);
    // Sixteen zero bytes stand for a digest that isn't set. The commit leaves them so, and only
    // the end of the group fills them in.
    EXPECT_EQ(std::vector<uint8_t>(seen->Header.MD5Sum, seen->Header.MD5Sum + 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(ReadBytes(HashFileNameOf(path)).size() > 0, true);
  }
  corvanta::Add(*a, "", {dir / "src/b.txt"});
  group.End();
  auto seen = OpenArchive(path, TAccess::ReadOnly);
  EXPECT_NE(seen->Tree->FindPath("b.txt"), NotFound);
  EXPECT_NE(std::vector<uint8_t>(seen->Header.MD5Sum, seen->Header.MD5Sum + 16), std::vector<uint8_t>(16, 0));
}

TEST_F(ChangeGroupTest, AnOpenGroupKeepsOthersOutUntilItCommits) {
  const std::string path = Fresh("held.vfs");
  auto a = Archive::Open(path, corvanta::Access::Change);
  // Both handles are opened before the first change. The group shuts others out from its first
  // request on, not from its construction.
  auto other = Archive::Open(path, corvanta::Access::Change);
  ChangeGroup group(*a);
  corvanta::Add(*a, "", {dir / "src/a.txt"});

  // A request on an open handle reports the lock in its outcome, while opening the archive anew
  // throws.
  corvanta::Outcome refused = corvanta::Add(*other, "", {dir / "src/b.txt"});
  ASSERT_FALSE(refused.Ok());
  EXPECT_EQ(refused.Errors.front().Kind, corvanta::ErrorKind::Locked);
  EXPECT_THROW(Archive::Open(path, corvanta::Access::Read), corvanta::Error);

  group.Commit();
  corvanta::Outcome after = corvanta::Add(*other, "", {dir / "src/b.txt"});
  EXPECT_TRUE(after.Ok()) << after.Errors.front();
  // The other handle was opened before a.txt existed, so finding it shows that the handle took in
  // the committed change before making its own.
  EXPECT_NE(other->Find("a.txt"), corvanta::NoEntry);
}

TEST_F(ChangeGroupTest, LeavingAGroupUncommittedRollsItBack) {
  const std::string path = Fresh("dropped.vfs");
  const std::vector<uint8_t> before = ReadBytes(path);
  {
    auto a = Archive::Open(path, corvanta::Access::Change);
    // Declared after the archive, so it is destroyed first and can still roll back through the
    // live handle.
    ChangeGroup group(*a);
    corvanta::Add(*a, "", {dir / "src"});
    // The handle sees its own uncommitted entries; only the file comparison after the scope shows
    // that they are gone.
    EXPECT_NE(a->Find("src\\a.txt"), corvanta::NoEntry);
  }
  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(ChangeGroupTest, AFailedWriteRollsBackToTheLastCommitAndNamesWhatWasLost) {
  const std::string path = Fresh("failing.vfs");
  TFaultInjectingFileSystem fs;
  corvanta::OpenOptions options;
  options.FileSystem = &fs;
  auto a = Archive::Open(path, corvanta::Access::Change, options);
  ChangeGroup group(*a);
  corvanta::Add(*a, "", {dir / "src/a.txt"});
  group.Commit();
  const std::vector<uint8_t> committed = ReadBytes(path);

  corvanta::Add(*a, "", {dir / "src/b.txt"});
  // The count starts from the writes made so far, so the fault meets the next one and spares the
  // commit above. The later call with 0 lifts it, and the group can end normally.
  fs.Fail(TFaultOp::Write, fs.Writes() + 1, ENOSPC, true);
  corvanta::Outcome out = corvanta::Add(*a, "", {dir / "src/sub"});
  EXPECT_TRUE(out.RolledBack);
  EXPECT_EQ(out.Errors.front().Kind, corvanta::ErrorKind::Io);
  EXPECT_EQ(out.Errors.front().Errno, ENOSPC);
  // The list covers what was requested since the last commit, including the request that failed.
  // The committed a.txt isn't in it.
  const std::vector<std::string> lost = group.TakeLost();
  EXPECT_EQ(lost.size(), 2u);  // b.txt and the folder sub
  fs.Fail(TFaultOp::Write, 0);
  group.End();
  // The end adds only the digest to what the last commit left.
  const std::vector<uint8_t> ended = ReadBytes(path);
  // The digest lies within the fixed header, so the comparison starts after it: two zero bytes
  // there would differ from a set digest although nothing else changed.
  EXPECT_EQ(std::vector<uint8_t>(ended.begin() + FixedHeaderLength, ended.end()),
            std::vector<uint8_t>(committed.begin() + FixedHeaderLength, committed.end()));
  EXPECT_EQ(a->Find("b.txt"), corvanta::NoEntry);
  EXPECT_TRUE(corvanta::Check(path).Findings.empty());
}

TEST_F(ChangeGroupTest, AProcessDyingInsideAGroupLeavesTheLastCommit) {
  const std::string path = Fresh("killed.vfs");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child works on its own copy of the process memory, so the smaller budget set here doesn't
  // reach the parent's later opens. It must leave through _exit, which runs no destructors;
  // otherwise the group would roll back tidily and there would be nothing left to recover.
  if (child == 0) {
    // Small page budgets make the group write data early, as a long one does.
    TTransactionFile::DefaultBudget = 4096;
    auto a = Archive::Open(path, corvanta::Access::Change);
    ChangeGroup group(*a);
    corvanta::Add(*a, "", {dir / "src/a.txt"});
    group.Commit();
    corvanta::Add(*a, "", {dir / "src/sub"});
    corvanta::Add(*a, "", {dir / "src/b.txt"});
    _exit(0);  // no commit, no rollback: as a kill would leave it
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  auto a = Archive::Open(path, corvanta::Access::Change);
  // Opening the archive is what brings it back to the last commit, and the handle keeps a notice
  // that this happened.
  EXPECT_FALSE(a->TakeNotices().empty());
  EXPECT_NE(a->Find("a.txt"), corvanta::NoEntry);
  EXPECT_EQ(a->Find("sub"), corvanta::NoEntry);
  EXPECT_EQ(a->Find("b.txt"), corvanta::NoEntry);
  EXPECT_TRUE(corvanta::Check(path).Findings.empty());
}

// A node number is only good for the state it was looked up in. Once another handle has changed
// the archive, the number could mean a different entry, so the request is refused and both files
// stay. Requests by path don't have this problem and go through after a foreign change.
TEST_F(ChangeGroupTest, NodeRequestsAreRefusedAfterAnotherProgramChangedTheArchive) {
  const std::string path = Fresh("stale.vfs");
  auto a = Archive::Open(path, corvanta::Access::Change);
  corvanta::Add(*a, "", {dir / "src/a.txt"});
  const uint32_t node = a->Find("a.txt");
  auto other = Archive::Open(path, corvanta::Access::Change);
  corvanta::Add(*other, "", {dir / "src/b.txt"});

  corvanta::Outcome out = corvanta::Delete(*a, {node});
  EXPECT_FALSE(out.Ok());
  EXPECT_NE(a->Find("a.txt"), corvanta::NoEntry);
  EXPECT_NE(a->Find("b.txt"), corvanta::NoEntry);
}

// PlanMove only works out what would happen, so all cases can share one archive and one node
// number for src. A new name under the same parent is a rename; a target that is a stored folder
// means a move into it. Moving a.txt to src thus replaces src/a.txt, and moving two files to the
// top level replaces only a.txt, as no b.txt stands there.
TEST_F(ChangeGroupTest, PlannedMovesTellARenameFromAMoveAndNameWhatTheyReplace) {
  const std::string path = Fresh("moves.vfs");
  auto a = Archive::Open(path, corvanta::Access::Change);
  corvanta::Add(*a, "", {dir / "src"});
  corvanta::Add(*a, "", {dir / "src/a.txt"});
  struct TCase {
    std::vector<std::string> From;
    std::string To;
    bool Rename;
    int32_t Parent;  // -1 top level, else the node of src
    std::vector<std::string> Replaces;
  };
  const int32_t src = int32_t(a->Find("src"));
  const TCase cases[] = {
      {{"a.txt"}, "z.txt", true, -1, {}},
      {{"a.txt"}, "src", false, src, {"src/a.txt"}},
      {{"a.txt"}, "src/q.txt", false, src, {}},
      {{"src/b.txt"}, "/", false, -1, {}},
      {{"src/a.txt"}, "a.txt", false, -1, {"a.txt"}},
      {{"src/a.txt", "src/b.txt"}, "/", false, -1, {"a.txt"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.From.front() + " -> " + c.To);
    corvanta::MovePlan plan = corvanta::PlanMove(*a, c.From, c.To);
    EXPECT_EQ(plan.IsRename, c.Rename);
    EXPECT_EQ(plan.Parent, c.Parent);
    EXPECT_EQ(plan.Replaces, c.Replaces);
  }
  EXPECT_THROW(corvanta::PlanMove(*a, {"nothing"}, "/"), corvanta::Error);
  try {
    corvanta::PlanMove(*a, {"a.txt", "src/b.txt"}, "missing");
  } catch (const corvanta::Error& e) {
    EXPECT_EQ(e.Kind(), corvanta::ErrorKind::NotFound);
  }
}

// The first commit leaves the digest unset. The failed delete then opens a transaction without
// writing, and the end has to set the digest even though its last transaction holds no change.
TEST_F(ChangeGroupTest, ACommitWithNothingWrittenLeavesTheArchiveAndTheEndStillSealsTheDigest) {
  const std::string path = Fresh("idle.vfs");
  auto a = Archive::Open(path, corvanta::Access::Change);
  ChangeGroup group(*a);
  corvanta::Add(*a, "", {dir / "src/a.txt"});
  group.Commit();
  const std::vector<uint8_t> committed = ReadBytes(path);
  EXPECT_FALSE(corvanta::DeletePaths(*a, {"missing.txt"}).Ok());  // takes the lock, writes nothing
  group.Commit();
  EXPECT_EQ(ReadBytes(path), committed);
  group.End();
  auto seen = OpenArchive(path, TAccess::ReadOnly);
  EXPECT_NE(std::vector<uint8_t>(seen->Header.MD5Sum, seen->Header.MD5Sum + 16), std::vector<uint8_t>(16, 0));
  EXPECT_TRUE(corvanta::Check(path).Findings.empty());
}

// What one small change writes inside a group is the same on a large
// archive as on a small one: nothing of it scales with the tables.
TEST_F(ChangeGroupTest, ASmallChangeInsideAGroupWritesTheSameOnALargeArchive) {
  // Builds an archive with the given number of clusters, makes three small changes in a group and
  // returns how much the group has to write. The folder is added before the group starts, so its
  // bytes aren't counted.
  auto bytesOfOneChange = [&](const std::string& name, uint64_t clusters) {
    const std::string path = dir / name;
    TGeometry geometry;
    geometry.NumClusters = uint32_t(clusters);
    CreateArchive(path, geometry);
    auto a = Archive::Open(path, corvanta::Access::Change);
    corvanta::Add(*a, "", {dir / "many"});
    ChangeGroup group(*a);
    corvanta::DeletePaths(*a, {"many\\f7.txt"});
    corvanta::Write(*a, "many\\new.txt", {1, 2, 3});
    corvanta::SetDate(*a, "many\\f8.txt", corvanta::DosDateOf(981173106));
    // Read before the end, while the changes are still pending.
    const uint64_t written = group.PendingBytes();
    group.End();
    return written;
  };
  const uint64_t small = bytesOfOneChange("small.vfs", 2560), large = bytesOfOneChange("large.vfs", 262144);
  EXPECT_EQ(small, large);
  // Equal figures alone could both be large. At 8 bytes a cluster, the larger table takes 8 *
  // 262144 bytes, or 2 MiB, so writing it whole would break this bound of 64 KiB.
  EXPECT_LT(large, 64u * 1024);
}

}  // namespace
}  // namespace vfs::test
