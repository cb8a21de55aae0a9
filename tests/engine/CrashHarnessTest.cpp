// Crashes in the middle of a change: for every write N of a small request,
// the process "dies" at write N (that write torn to a prefix, nothing after
// it reaching the disk). Reopened for changing, the archive must pass the
// check and hold exactly the state before the request or after one of its
// commits: every path and its bytes, never a mix.
//
// Power losses: at sampled moments of a request, every state the disk could
// be left in when what wasn't synced yet is lost (PowerLoss.h) must reopen
// the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "ArchiveCheck.h"
#include "Defragment.h"
#include "DefragmentMove.h"
#include "FaultInjection.h"
#include "HashFile.h"
#include "CreateArchive.h"
#include "Journal.h"
#include "NameRequests.h"
#include "PowerLoss.h"
#include "Repair.h"
#include "Requests.h"
#include "UpdateRequest.h"
#include "TransactionFile.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;

namespace {

namespace fs = std::filesystem;

// Every stored path with its bytes; directories map to "<dir>".
using TState = std::map<std::string, std::vector<uint8_t>>;

TState StateOf(TVFSFile& a) {
  TState s;
  const TVFSTree& t = *a.Tree;
  for (uint32_t i = 0; i < t.Count(); ++i) {
    const TTreeFileInfo& n = t.Node(i);
    if (!n.IsLive()) continue;
    if (HasAttr(n.Entry->Attribs, vfaDirectory)) {
      const std::string dir = "<dir>";
      s[n.Path] = std::vector<uint8_t>(dir.begin(), dir.end());
    } else {
      s[n.Path] = StoredContents(a, n.Path);
    }
  }
  return s;
}

struct TRequest {
  const char* what;
  // Runs the request on an archive open for changing; commit ends each part.
  std::function<void(TVFSFile&, const fs::path& sources, const std::function<void()>& commit)> run;
};

class CrashHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pristine_ = dir_ / "pristine.vfs";
    work_ = dir_ / "work.vfs";
    sources_ = dir_.Path() / "src";
    fs::create_directories(sources_ / "folder" / "sub");
    WriteBytes((sources_ / "new.txt").string(), CompressibleBytes(3000, 7));
    WriteBytes((sources_ / "big.bin").string(), RandomBytes(9000, 8));
    WriteBytes((sources_ / "a.txt").string(), CompressibleBytes(120000, 9));
    WriteBytes((sources_ / "folder" / "one.txt").string(), CompressibleBytes(700, 10));
    WriteBytes((sources_ / "folder" / "sub" / "two.bin").string(), RandomBytes(1500, 11));

    // A small archive with holes, so new chains reuse freed clusters.
    CreateArchive(pristine_, TGeometry{512, 400, 8, "crash"});
    auto a = OpenArchive(pristine_);
    TVFSTree& t = *a->Tree;
    uint32_t d = t.FindOrCreateDir(-1, "d");
    for (int i = 0; i < 6; ++i) {
      std::string p = (dir_.Path() / ("f" + std::to_string(i) + ".bin")).string();
      WriteBytes(p, i % 2 ? RandomBytes(700 + 300 * i, 20 + i) : CompressibleBytes(5000, 30 + i));
      t.AddFile(i < 3 ? -1 : int32_t(d), p);
    }
    t.DeleteNode(t.FindPath("f1.bin"), false);
    t.DeleteNode(t.FindPath("d\\f4.bin"), false);
    t.AddFile(int32_t(d), (sources_ / "a.txt").string());
    a->WriteHeader(false);
    ASSERT_TRUE(CheckArchive(pristine_).Findings.empty());
  }

  static std::vector<TRequest> Requests() {
    return {
        {"add a file at the root",
         [](TVFSFile& a, const fs::path& s, const auto& commit) {
           a.Tree->AddFile(-1, (s / "new.txt").string());
           commit();
         }},
        {"add a folder into a directory",
         [](TVFSFile& a, const fs::path& s, const auto& commit) {
           int32_t d = int32_t(a.Tree->FindPath("d"));
           uint32_t sub = a.Tree->FindOrCreateDir(d, "folder");
           a.Tree->AddDirectory(int32_t(sub), (s / "folder").string());
           commit();
         }},
        {"replace a stored file",
         [](TVFSFile& a, const fs::path& s, const auto& commit) {
           a.Tree->AddFile(int32_t(a.Tree->FindPath("d")), (s / "a.txt").string());
           a.Tree->AddFile(-1, (s / "big.bin").string());
           commit();
         }},
        {"delete a file and a directory",
         [](TVFSFile& a, const fs::path&, const auto& commit) {
           a.Tree->DeleteNode(a.Tree->FindPath("f0.bin"), false);
           a.Tree->DeleteNode(a.Tree->FindPath("d"), false);
           commit();
         }},
        {"defragment",
         [](TVFSFile& a, const fs::path&, const auto& commit) {
           DefragmentArchive(a, {}, {});
           a.Tree->ForgetDirectoryData();
           commit();
         }},
        {"defragment in small groups, each one committed",
         [](TVFSFile& a, const fs::path&, const auto& commit) {
           TRequestControl control;
           control.CommitEveryBytes = 2048;
           ASSERT_TRUE(DefragmentRequest(a, control).Ok());
           commit();
         }},
        {"rename a file and move a directory",
         [](TVFSFile& a, const fs::path&, const auto& commit) {
           // Each commits itself; commit records the state it left.
           ASSERT_TRUE(RenameNode(a, a.Tree->FindPath("f2.bin"), "renamed.bin").Ok());
           commit();
           ASSERT_TRUE(MoveNode(a, a.Tree->FindPath("d"), -1, "moved").Ok());
           commit();
         }},
        {"update from a folder",
         [](TVFSFile& a, const fs::path& s, const auto& commit) {
           TUpdateOptions options;
           options.Delete = true;
           ASSERT_TRUE(UpdateFromFolder(a, (s / "folder").string(), "d", options).Request.Ok());
           commit();
         }},
        {"a new archive over the open one",
         [](TVFSFile& a, const fs::path&, const auto& commit) {
           const TNewArchive wanted{512, 300, 4, "fresh", true};
           if (a.Fs().RenamesOverOpenFiles()) {
             // As a second window or a mount holds it between requests: open, no lock.
             a.HoldLock(TLockKind::None);
             CreateArchive(a.FileName, wanted, a.Fs());
             EXPECT_TRUE(a.HoldLock(TLockKind::Exclusive)) << "the open archive missed the new file";
           } else {
             const std::string path = a.FileName;
             a.Close();
             CreateArchive(path, wanted, a.Fs());
             a.Open(path, true, {}, TAccess::ReadWrite, &a.Fs());
           }
           commit();
         }},
        {"defragment with cycles cut into chunks of three clusters, committed in small groups",
         [](TVFSFile& a, const fs::path&, const auto& commit) {
           // A crash then falls between the chunks of one cycle too.
           const uint64_t saved = TDefragMover::ChunkBytes;
           TDefragMover::ChunkBytes = 3 * 512;
           struct TRestore {
             uint64_t chunk;
             ~TRestore() { TDefragMover::ChunkBytes = chunk; }
           } restore{saved};
           TRequestControl control;
           control.CommitEveryBytes = 4096;
           ASSERT_TRUE(DefragmentRequest(a, control).Ok());
           commit();
         }},
        {"a batch of three requests",
         [](TVFSFile& a, const fs::path& s, const auto& commit) {
           a.Tree->AddFile(-1, (s / "new.txt").string());
           commit();
           a.Tree->DeleteNode(a.Tree->FindPath("d\\f3.bin"), false);
           commit();
           DefragmentArchive(a, {}, {});
           a.Tree->ForgetDirectoryData();
           commit();
         }},
    };
  }

  // Requests that start from a damaged archive: the state before them
  // fails the check.
  static std::vector<TRequest> RepairRequests() {
    return {
        {"repair a leaked cluster",
         [](TVFSFile& a, const fs::path&, const auto& commit) {
           a.HoldLock(TLockKind::None);
           {
             TInstallFileSystem guard(a.Fs());
             EXPECT_TRUE(RepairArchive(a.FileName, false).Ok());
           }
           EXPECT_TRUE(a.HoldLock(TLockKind::Exclusive)) << "the repair went unnoticed";
           commit();
         }},
    };
  }

  // A free cluster's row marked used with no chain owning it.
  static void LeakACluster(const std::string& archive) {
    uint64_t row = 0;
    {
      auto a = OpenArchive(archive, TAccess::ReadOnly);
      uint32_t free = a->FreeClusterAtOrAfter(0);
      ASSERT_NE(free, NotFound);
      row = a->ClusterTableOffset + 8ull * free;
    }
    std::vector<uint8_t> bytes = ReadBytes(archive);
    const uint8_t leaked[8] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(leaked, leaked + 8, bytes.begin() + std::ptrdiff_t(row));
    WriteBytes(archive, bytes);
  }

  void Restore() {
    // Removed first: libstdc++ on Windows takes any two files for one and
    // won't overwrite.
    fs::remove(work_);
    fs::remove(HashFileNameOf(work_));
    fs::copy_file(pristine_, work_);
    fs::copy_file(HashFileNameOf(pristine_), HashFileNameOf(work_));
    fs::remove(JournalPathOf(work_));
  }

  // Runs the request on a fresh copy, dying at write crashAt (0: never).
  // Returns the writes made; with record, adds the state after each commit.
  uint64_t Run(const TRequest& r, uint64_t crashAt, size_t torn, std::vector<TState>* record = nullptr) {
    Restore();
    TFaultInjectingFileSystem faulty;
    if (crashAt) faulty.CrashAt(crashAt, torn);
    TVFSFile a;
    auto commit = [&] {
      a.WriteHeader(false);
      if (record) record->push_back(StateOf(a));
    };
    try {
      a.Open(work_, true, {}, TAccess::ReadWrite, &faulty);
      r.run(a, sources_, commit);
    } catch (const TSimulatedCrash&) {
    }
    return faulty.Writes();
  }

  TTempDir dir_;
  std::string pristine_, work_;
  fs::path sources_;
};

TEST_F(CrashHarnessTest, EveryCrashLeavesTheStateBeforeOrAfterACommit) {
  // Once with the changed pages held to the commit, once with every page
  // past the tables written early through the journal.
  const size_t savedBudget = TTransactionFile::DefaultBudget;
  struct TRestore {
    size_t budget;
    ~TRestore() { TTransactionFile::DefaultBudget = budget; }
  } restore{savedBudget};
  for (size_t budget : {savedBudget, size_t(1)})
  for (const auto& r : Requests()) {
    TTransactionFile::DefaultBudget = budget;
    SCOPED_TRACE(std::string(r.what) + (budget == 1 ? ", pages written early" : ""));
    std::vector<TState> allowed;
    {
      auto a = OpenArchive(pristine_, TAccess::ReadOnly);
      allowed.push_back(StateOf(*a));
    }
    const uint64_t writes = Run(r, 0, 0, &allowed);
    ASSERT_GT(writes, 0u);
    const TState finalState = allowed.back();
    std::set<size_t> seen;
    for (size_t torn : {size_t(0), size_t(7)}) {
      for (uint64_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE("crash at write " + std::to_string(n) + " of " + std::to_string(writes) +
                     ", torn to " + std::to_string(torn) + " bytes");
        Run(r, n, torn);
        std::unique_ptr<TVFSFile> a;
        ASSERT_NO_THROW(a = OpenArchive(work_)) << "the archive doesn't reopen";
        EXPECT_FALSE(a->IsReadOnly()) << a->ReadOnlyReason();
        EXPECT_FALSE(fs::exists(JournalPathOf(work_))) << "the journal was not played back";
        TState state = StateOf(*a);
        a.reset();
        TCheckResult check = CheckArchive(work_);
        for (const auto& f : check.Findings) ADD_FAILURE() << f.Kind << ": " << f.Path << ": " << f.Message;
        size_t match = allowed.size();
        for (size_t k = allowed.size(); k-- > 0;)
          if (state == allowed[k]) match = k;
        EXPECT_LT(match, allowed.size()) << "a mix of before and after";
        seen.insert(match);
        if (HasFatalFailure()) return;
      }
    }
    EXPECT_TRUE(seen.count(0)) << "no crash left the state from before";
  }
}

// Power losses. Each state a loss could leave at a sampled moment is written
// to a folder of its own, reopened for changing and checked.
class PowerLossTest : public CrashHarnessTest {
 protected:
  void SetUp() override {
    CrashHarnessTest::SetUp();
    disk_ = (dir_.Path() / "disk").string();
    scratch_ = (dir_.Path() / "lost").string();
    diskArchive_ = disk_ + "/work.vfs";
  }

  void Prepare(bool damaged) {
    fs::remove_all(disk_);
    fs::create_directories(disk_);
    fs::copy_file(pristine_, diskArchive_);
    fs::copy_file(HashFileNameOf(pristine_), HashFileNameOf(diskArchive_));
    if (damaged) LeakACluster(diskArchive_);
    before_ = ReadDiskState(disk_);
    damageBefore_ = Described(CheckArchive(diskArchive_).Findings);
  }

  // Runs the request once on the prepared folder; afterChange runs after
  // each of its changes to the folder. Returns the changes made.
  uint64_t RunLogged(const TRequest& r, const std::function<void(TPowerLossFileSystem&)>& afterChange,
                     std::vector<TState>* record) {
    WriteDiskState(disk_, before_);
    TPowerLossFileSystem logged(disk_);
    logged.AfterChange = [&] { afterChange(logged); };
    TVFSFile a;
    a.Open(diskArchive_, true, {}, TAccess::ReadWrite, &logged);
    r.run(a, sources_, [&] {
      a.WriteHeader(false);
      if (record) record->push_back(StateOf(a));
    });
    a.Close();
    return logged.Changes();
  }

  // The archive a lost state holds reopens as one of the allowed states and
  // passes the check (the state before a repair fails it as it did).
  void ExpectWhole(const TDiskState& lost, const std::vector<TState>& allowed, bool damaged) {
    WriteDiskState(scratch_, lost);
    const std::string archive = scratch_ + "/work.vfs";
    if (!lost.count("work.vfs")) {
      ADD_FAILURE() << "no archive is left";
      return;
    }
    TUnsyncedFileSystem unsynced;
    TInstallFileSystem guard(unsynced);
    TState state;
    try {
      auto a = OpenArchive(archive, damaged ? TAccess::Repair : TAccess::ReadWrite);
      state = StateOf(*a);
    } catch (const EVFSError& e) {
      ADD_FAILURE() << "the archive doesn't reopen and read: " << e.what();
      return;
    }
    EXPECT_FALSE(fs::exists(JournalPathOf(archive))) << "the journal was not played back";
    size_t match = allowed.size();
    for (size_t k = allowed.size(); k-- > 0;)
      if (state == allowed[k]) match = k;
    EXPECT_LT(match, allowed.size()) << "a mix of before and after";
    // A repair changes no stored file: before it, the check finds the damage.
    const auto findings = CheckArchive(archive).Findings;
    if (damaged && match == 0 && Described(findings) == damageBefore_) return;
    for (const auto& f : findings) ADD_FAILURE() << f.Kind << ": " << f.Path << ": " << f.Message;
  }

  void RunAll(const std::vector<TRequest>& requests, bool damaged) {
    // Enough moments per request to reach every phase of a commit, few
    // enough to keep the run short.
    constexpr uint64_t kMoments = 16;
    for (const auto& r : requests) {
      SCOPED_TRACE(r.what);
      Prepare(damaged);
      std::vector<TState> allowed;
      {
        auto a = OpenArchive(diskArchive_, TAccess::ReadOnly);
        allowed.push_back(StateOf(*a));
      }
      const uint64_t changes = RunLogged(r, [](TPowerLossFileSystem&) {}, &allowed);
      ASSERT_GT(changes, 0u);
      const uint64_t stride = (changes + kMoments - 1) / kMoments;
      uint64_t states = 0;
      RunLogged(
          r,
          [&](TPowerLossFileSystem& logged) {
            const uint64_t n = logged.Changes();
            if (n % stride != 0 && n != changes) return;
            for (const TDiskState& lost : logged.PossibleStates(uint32_t(n))) {
              SCOPED_TRACE("power lost after change " + std::to_string(n) + " of " + std::to_string(changes) +
                           ", state " + std::to_string(++states));
              ExpectWhole(lost, allowed, damaged);
              if (HasFailure()) throw TSimulatedCrash{};  // one state's report is enough
            }
          },
          nullptr);
      ASSERT_GT(states, 0u);
    }
  }

  static std::vector<std::string> Described(const std::vector<TCheckFinding>& findings) {
    std::vector<std::string> lines;
    for (const auto& f : findings) lines.push_back(f.Kind + ": " + f.Path + ": " + f.Message);
    return lines;
  }

  std::string disk_, scratch_, diskArchive_;
  TDiskState before_;
  std::vector<std::string> damageBefore_;
};

TEST_F(PowerLossTest, EveryStateAPowerLossLeavesReopensAsBeforeOrAfterACommit) {
  // Once with the changed pages held to the commit, once with every page
  // past the tables written early through the journal.
  const size_t savedBudget = TTransactionFile::DefaultBudget;
  struct TRestore {
    size_t budget;
    ~TRestore() { TTransactionFile::DefaultBudget = budget; }
  } restore{savedBudget};
  try {
    for (size_t budget : {savedBudget, size_t(1)}) {
      TTransactionFile::DefaultBudget = budget;
      SCOPED_TRACE(budget == 1 ? "pages written early" : "pages held to the commit");
      RunAll(Requests(), false);
      RunAll(RepairRequests(), true);
    }
  } catch (const TSimulatedCrash&) {
  }
}

}  // namespace
