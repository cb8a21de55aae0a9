// One writer at a time, readers beside each other, changes by others seen
// before the next request, and an interrupted change read through its
// journal without a byte written.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>

#include "ArchiveCheck.h"
#include "FaultInjection.h"
#include "HashFile.h"
#include "Journal.h"
#include "Requests.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;

namespace {

namespace fs = std::filesystem;

// Each test starts from a fresh temporary folder with a.vfs holding one.txt. Requests run through
// TVFSFile objects of this one process, which stand for separate programs: the locks must keep
// them apart all the same.
class LockAndJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LockWaitMs is static and so shared by the whole test process; TearDown puts the saved value
    // back. The 150 ms keep refused opens quick and are the lower bound that the first test
    // measures.
    saved_ = TVFSFile::LockWaitMs;
    TVFSFile::LockWaitMs = 150;
    path_ = dir_ / "a.vfs";
    CreateArchive(path_, TGeometry{512, 200, 8, ""});
    source_ = dir_ / "one.txt";
    WriteBytes(source_, CompressibleBytes(3000, 1));
    // This handle is gone when SetUp returns, so no lock of the fixture stands in a test's way.
    auto a = OpenArchive(path_);
    ASSERT_TRUE(AddSources(*a, "", {source_}).Ok());
  }
  void TearDown() override { TVFSFile::LockWaitMs = saved_; }

  std::string Source(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string p = dir_ / name;
    WriteBytes(p, bytes);
    return p;
  }

  // Call this while no other handle holds a lock on path_; an idle one that let go of its lock may
  // stay open.
  void LeaveInterruptedChange();

  TTempDir dir_;
  std::string path_, source_;
  int saved_ = 0;
};

TEST_F(LockAndJournalTest, OneWriterAtATimeAndReadersBesideEachOther) {
  struct TCase {
    const char* what;
    TAccess held, wanted;
    bool waits;
  } cases[] = {
      {"writer, then writer", TAccess::ReadWrite, TAccess::ReadWrite, true},
      {"writer, then reader", TAccess::ReadWrite, TAccess::ReadOnly, true},
      {"reader, then writer", TAccess::ReadOnly, TAccess::ReadWrite, true},
      {"reader, then reader", TAccess::ReadOnly, TAccess::ReadOnly, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVFSFile first, second;
    first.Open(path_, true, {}, c.held);
    const auto start = std::chrono::steady_clock::now();
    // A wait ends in an EVFSError once LockWaitMs has run out. ADD_FAILURE throws no EVFSError, so
    // a wrongly granted lock isn't taken for a refusal.
    if (c.waits) {
      try {
        second.Open(path_, true, {}, c.wanted);
        ADD_FAILURE() << "both hold the archive";
      } catch (const EVFSError& e) {
        EXPECT_NE(std::string(e.what()).find(path_ + " is locked"), std::string::npos) << e.what();
      }
      // The refusal has to come after the full wait; one thrown at once would mean that the lock
      // was tried without waiting.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
      // Once the first lets go, the second gets in.
      first.HoldLock(TLockKind::None);
      // The object whose Open just failed is used again, so a failed Open must leave it fit for
      // another try.
      EXPECT_NO_THROW(second.Open(path_, true, {}, c.wanted));
    } else {
      EXPECT_NO_THROW(second.Open(path_, true, {}, c.wanted));
    }
  }
}

TEST_F(LockAndJournalTest, AnArchiveHeldOpenSeesAnotherProgramsChangeBeforeItsNext) {
  // As the window does: open, then hold no lock between requests.
  TVFSFile idle;
  // Open reads the tables here; what follows checks that this copy in memory is replaced once the
  // file has changed.
  idle.Open(path_, true);
  idle.HoldLock(TLockKind::None);
  {
    auto other = OpenArchive(path_);
    ASSERT_TRUE(AddSources(*other, "", {Source("two.txt", CompressibleBytes(5000, 2))}).Ok());
  }
  EXPECT_TRUE(idle.ChangedOnDisk());
  // HoldLock answers true when it had to read the tables again. Taking the lock and refreshing
  // belong together: tables refreshed before the lock was held could be stale again by the time it
  // is.
  EXPECT_TRUE(idle.HoldLock(TLockKind::Exclusive)) << "the tables were not read again";
  EXPECT_NE(idle.Tree->FindPath("two.txt"), NotFound);
  // Its own change then keeps the other's: no stale tables are written.
  ASSERT_TRUE(AddSources(idle, "", {Source("three.txt", CompressibleBytes(7000, 3))}).Ok());
  // Closed first, because a lock that idle still held would make the next open wait and then fail.
  idle.Close();
  auto a = OpenArchive(path_, TAccess::ReadOnly);
  EXPECT_EQ(StoredContents(*a, "one.txt"), CompressibleBytes(3000, 1));
  EXPECT_EQ(StoredContents(*a, "two.txt"), CompressibleBytes(5000, 2));
  EXPECT_EQ(StoredContents(*a, "three.txt"), CompressibleBytes(7000, 3));
  EXPECT_FALSE(a->ChangedOnDisk());
}

// Another program's change (an add and a delete) that dies after its
// journal and part of the new bytes are written.
void LockAndJournalTest::LeaveInterruptedChange() {
  const auto archiveBefore = ReadBytes(path_);
  const auto listBefore = ReadBytes(HashFileNameOf(path_));
  uint64_t writes = 0;
  {
    // A first run without a fault counts the writes of WriteHeader, so that the second run can
    // stop at a chosen one. RandomBytes gets the same seed in both runs, so both make the same
    // change.
    TFaultInjectingFileSystem counting;
    TVFSFile a;
    a.Open(path_, true, {}, TAccess::ReadWrite, &counting);
    a.Tree->AddFile(-1, Source("big.bin", RandomBytes(9000, 4)));
    a.Tree->DeleteNode(a.Tree->FindPath("one.txt"), false);
    // Taken after Open and the tree edits, so writes counts those of the commit alone.
    const uint64_t before = counting.Writes();
    a.WriteHeader(false);
    writes = counting.Writes() - before;
  }
  fs::copy_file(dir_ / "a.vfs", dir_ / "after.vfs");
  // Both files go back to their old bytes, so the second run starts where the first did.
  WriteBytes(path_, archiveBefore);
  WriteBytes(HashFileNameOf(path_), listBefore);
  {
    // Declared before the archive that gets its address: locals are destroyed in reverse order, so
    // it is still there when the archive goes.
    TFaultInjectingFileSystem faulty;
    // The position is counted from the end of the commit. If the first run took 10 writes, CrashAt
    // gets 8: late enough that archive bytes have changed, early enough that the journal still
    // exists.
    faulty.CrashAt(writes - 2);  // the journal is kept, the .ht renamed
    TVFSFile a;
    try {
      a.Open(path_, true, {}, TAccess::ReadWrite, &faulty);
      a.Tree->AddFile(-1, Source("big.bin", RandomBytes(9000, 4)));
      a.Tree->DeleteNode(a.Tree->FindPath("one.txt"), false);
      a.WriteHeader(false);
    } catch (const TSimulatedCrash&) {
    }
  }
  // Shows that the crash fell where the tests need it. A fatal failure here leaves this helper,
  // not the test that called it.
  ASSERT_TRUE(ReadJournal(PosixFileSystem(), JournalPathOf(path_)).has_value());
}

TEST_F(LockAndJournalTest, AReaderSeesThroughAnInterruptedChangeAndWritesNothing) {
  const auto archiveBefore = ReadBytes(path_);
  const auto listBefore = ReadBytes(HashFileNameOf(path_));
  LeaveInterruptedChange();
  const auto halfway = ReadBytes(path_);
  ASSERT_NE(halfway, archiveBefore) << "the crash came before the archive changed";

  auto reader = OpenArchive(path_, TAccess::ReadOnly);
  EXPECT_NE(reader->RecoveryNotice().find("interrupted change is waiting"), std::string::npos);
  EXPECT_EQ(StoredContents(*reader, "one.txt"), CompressibleBytes(3000, 1));
  EXPECT_EQ(reader->Tree->FindPath("big.bin"), NotFound);
  // ViewBytes gives the archive as the reader sees it, with the journal's old bytes in place of
  // the changed ones, whereas ReadBytes below gives the file as it lies on disk.
  EXPECT_EQ(ViewBytes(*reader), archiveBefore);
  EXPECT_EQ(reader->HashListOnDisk().Bytes, listBefore);
  // The reader goes before the files are compared, so anything written on closing would show too,
  // and its shared lock is out of the writer's way.
  reader.reset();
  EXPECT_EQ(ReadBytes(path_), halfway) << "a reader wrote";
  EXPECT_TRUE(fs::exists(JournalPathOf(path_)));

  // Opening for change is enough for the rollback; no request is made. Both files must then match
  // the bytes from before the change, and the journal must be gone.
  auto writer = OpenArchive(path_);
  EXPECT_NE(writer->RecoveryNotice().find("rolled back"), std::string::npos);
  writer.reset();
  EXPECT_FALSE(fs::exists(JournalPathOf(path_)));
  EXPECT_EQ(ReadBytes(path_), archiveBefore);
  EXPECT_EQ(ReadBytes(HashFileNameOf(path_)), listBefore);
}

TEST_F(LockAndJournalTest, AChangingOpenAskingToReadRollsAnInterruptedChangeBackFirst) {
  const auto archiveBefore = ReadBytes(path_);
  auto idle = OpenArchive(path_);
  // Without this, LeaveInterruptedChange would wait for the lock and fail. The handle keeps its
  // old tables meanwhile.
  idle->HoldLock(TLockKind::None);
  LeaveInterruptedChange();
  // The shared lock alone would read the half-made tables.
  EXPECT_TRUE(idle->HoldLock(TLockKind::Shared));
  // The rollback writes to the archive, yet the lock held afterwards must be the shared one asked
  // for, or the reader opened below would be refused.
  EXPECT_EQ(idle->LockHeld(), TLockKind::Shared);
  EXPECT_NE(idle->RecoveryNotice().find("rolled back"), std::string::npos);
  EXPECT_FALSE(fs::exists(JournalPathOf(path_)));
  EXPECT_EQ(ReadBytes(path_), archiveBefore);
  EXPECT_EQ(StoredContents(*idle, "one.txt"), CompressibleBytes(3000, 1));
  EXPECT_EQ(idle->Tree->FindPath("big.bin"), NotFound);
  // Others may read beside it again.
  auto reader = OpenArchive(path_, TAccess::ReadOnly);
  EXPECT_TRUE(reader->RecoveryNotice().empty());
}

TEST_F(LockAndJournalTest, ArchivesThatCantBeChangedSafelyAreRefusedBeforeAnyWrite) {
  // A hash list named like the archive itself would overwrite it.
  const std::string selfNamed = dir_ / "data.ht";
  fs::copy_file(path_, selfNamed);
  // A folder where the hash list goes.
  const std::string folderList = dir_ / "b.vfs";
  fs::copy_file(path_, folderList);
  fs::create_directory(dir_ / "b.ht");
  struct TCase {
    std::string path, says;
  } cases[] = {{selfNamed, "hash list would have the archive's own name"},
               {folderList, "b.ht is a folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto bytes = ReadBytes(c.path);
    auto a = OpenArchive(c.path);
    // Opening succeeds and the archive can be read; the reason for refusing changes comes with the
    // request, as its single error.
    EXPECT_TRUE(a->IsReadOnly());
    TRequestOutcome out = AddSources(*a, "", {source_});
    ASSERT_EQ(out.Errors.size(), 1u);
    EXPECT_NE(out.Errors[0].Message.find(c.says), std::string::npos) << out.Errors[0];
    a.reset();
    EXPECT_EQ(ReadBytes(c.path), bytes);
    // No journal may appear either, since a refusal has to come before the first step of a commit.
    EXPECT_FALSE(fs::exists(JournalPathOf(c.path)));
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "b.ht"));
}

TEST_F(LockAndJournalTest, OnlyRegularFilesOpenAsArchives) {
  fs::create_directory(dir_ / "folder.vfs");
  struct TCase {
    std::string path, says;
  };
  std::vector<TCase> cases = {{dir_ / "folder.vfs", "is a folder"}};
#ifndef _WIN32
  const std::string fifo = dir_ / "pipe.vfs";
  // A plain read-only open of a FIFO blocks until a writer comes, so an Open that didn't look at
  // the file's type first could hang here instead of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, "is not a regular file"});
#endif
  for (const auto& c : cases) {
    for (TAccess access : {TAccess::ReadOnly, TAccess::ReadWrite}) {
      TVFSFile a;
      try {
        a.Open(c.path, true, {}, access);
        ADD_FAILURE() << c.path << " opened";
      } catch (const EVFSError& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace

namespace {

TEST_F(LockAndJournalTest, ACommitThatCantRemoveItsJournalIsRolledBackAtOnce) {
  const auto archiveBefore = ReadBytes(path_);
  const auto listBefore = ReadBytes(HashFileNameOf(path_));
  const std::string extra = Source("extra.bin", RandomBytes(5000, 9));
  // The last change a commit makes is removing its journal.
  uint64_t writes = 0;
  {
    TFaultInjectingFileSystem counting;
    TVFSFile a;
    a.Open(path_, true, {}, TAccess::ReadWrite, &counting);
    // Writes made by opening are left out, so writes is the length of the request, with the
    // journal's removal as its last one.
    const uint64_t before = counting.Writes();
    ASSERT_TRUE(AddSources(a, "", {extra}).Ok());
    writes = counting.Writes() - before;
  }
  WriteBytes(path_, archiveBefore);
  WriteBytes(HashFileNameOf(path_), listBefore);

  TFaultInjectingFileSystem faulty;
  TVFSFile a;
  a.Open(path_, true, {}, TAccess::ReadWrite, &faulty);
  // Counted from the writes made so far: if opening made none and the request takes 12, the 12th
  // fails. By then the new bytes and the hash list are in place, so the rollback has to undo a
  // complete change.
  faulty.Fail(TFaultOp::Write, faulty.Writes() + writes);
  TRequestOutcome out = AddSources(a, "", {extra});
  EXPECT_TRUE(out.RolledBack);
  EXPECT_EQ(a.Tree->FindPath("extra.bin"), NotFound) << "memory holds the change that was rolled back";
  EXPECT_EQ(ReadBytes(path_), archiveBefore);
  EXPECT_EQ(ReadBytes(HashFileNameOf(path_)), listBefore);
  EXPECT_FALSE(fs::exists(JournalPathOf(path_)));
}

}  // namespace

namespace {

// On a full disk a change that can't go on is rolled back without needing
// room (its hash list didn't change, so none is written), and one whose
// journal can't even be written leaves none behind.
TEST_F(LockAndJournalTest, AFullDiskRollsTheChangeBackAndLeavesNoJournal) {
  {
    auto a = OpenArchive(path_);
    ASSERT_TRUE(AddSources(*a, "", {Source("x1.bin", RandomBytes(1500, 5)), Source("x2.bin", RandomBytes(1500, 6)),
                                    Source("x3.bin", RandomBytes(1500, 7))})
                    .Ok());
    // The two deleted files held 3000 bytes, so the 4000 of wide.bin don't fit into their room
    // alone. That leaves defragmenting something to move.
    ASSERT_TRUE(DeletePaths(*a, {"x1.bin", "x3.bin"}).Ok());
    ASSERT_TRUE(AddSources(*a, "", {Source("wide.bin", RandomBytes(4000, 8))}).Ok());  // across the holes
  }
  const auto archiveBefore = ReadBytes(path_);
  const auto listBefore = ReadBytes(HashFileNameOf(path_));
  struct TCase {
    const char* what;
    std::function<TRequestOutcome(TVFSFile&)> run;
  } cases[] = {
      {"defragment", [](TVFSFile& a) { return DefragmentRequest(a); }},
      {"defragment in small commits",
       [](TVFSFile& a) {
         TRequestControl control;
         // A small limit splits the request into several commits, so the disk can also fill up
         // after an earlier commit is final.
         control.CommitEveryBytes = 1024;
         return DefragmentRequest(a, control);
       }},
      {"delete", [](TVFSFile& a) { return DeletePaths(a, {"one.txt"}); }},
  };
  // Starts from the saved bytes, so runs don't build on each other. With fullAt 0 it serves as the
  // trial run that gives the number of writes.
  auto run = [&](const TCase& c, uint64_t fullAt) {
    WriteBytes(path_, archiveBefore);
    WriteBytes(HashFileNameOf(path_), listBefore);
    TFaultInjectingFileSystem faulty;
    faulty.FillDiskAt(fullAt);
    TVFSFile a;
    a.Open(path_, true, {}, TAccess::ReadWrite, &faulty);
    TRequestOutcome out = c.run(a);
    // Closed before the writes are counted, so those of closing are included, and before the files
    // are checked from outside.
    a.Close();
    return std::make_pair(out, faulty.Writes());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t writes = run(c, 0).second;
    ASSERT_GT(writes, 2u);
    // Tries the full disk at each write of the trial run in turn, from the first to the last.
    for (uint64_t fullAt = 1; fullAt <= writes; ++fullAt) {
      SCOPED_TRACE("the disk full from write " + std::to_string(fullAt) + " of " + std::to_string(writes));
      const TRequestOutcome out = run(c, fullAt).first;
      EXPECT_FALSE(fs::exists(JournalPathOf(path_))) << "a journal was left behind";
      EXPECT_FALSE(fs::exists(HashFileNameOf(path_) + ".tmp"));
      // A disk that fills up late need not fail the request, so the message is asked for just when
      // it did fail.
      if (!out.Ok()) {
        ASSERT_FALSE(out.Errors.empty());
        EXPECT_NE(out.Errors.back().Message.find("left as it was"), std::string::npos) << out.Errors.back();
      }
      // Bytes are compared for the first write alone: later on, a finished commit or a successful
      // request may rightly have changed the archive. Those runs are held to a sound archive by
      // CheckArchive.
      if (fullAt == 1) {
        EXPECT_FALSE(out.Ok()) << "nothing could be written";
        EXPECT_EQ(ReadBytes(path_), archiveBefore);
        EXPECT_EQ(ReadBytes(HashFileNameOf(path_)), listBefore);
      }
      for (const auto& f : CheckArchive(path_).Findings) ADD_FAILURE() << f.Kind << ": " << f.Message;
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
