// The command line under real process deaths, signals and a second program.
// A preloaded library ends corvanta-cli at chosen writes (torn or not);
// the archive must then read as it was before the request or after a
// commit, pass check even before the interrupted change is rolled back,
// and come back whole from the next changing open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "ArchiveCheck.h"
#include "HashFile.h"
#include "Journal.h"
#include "TestArchive.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;

namespace {

namespace fs = std::filesystem;

using TState = std::map<std::string, std::vector<uint8_t>>;

TState StateOf(TVFSFile& a) {
  TState s;
  for (uint32_t i = 0; i < a.Tree->Count(); ++i) {
    const TTreeFileInfo& n = a.Tree->Node(i);
    if (!n.IsLive()) continue;
    s[n.Path] = HasAttr(n.Entry->Attribs, vfaDirectory) ? std::vector<uint8_t>{'/'} : StoredContents(a, n.Path);
  }
  return s;
}

TState StateOf(const std::string& archive) { return StateOf(*OpenArchive(archive, TAccess::ReadOnly)); }

struct TChild {
  int Code = -1;    // exit status, or -1 when a signal ended it
  int Signal = 0;   // the signal that ended it
  std::string Out, Err;
};

std::string TextOf(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs corvanta-cli with extra environment variables.
TChild RunCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              const std::string& scratch) {
  std::vector<std::string> words = {CORVANTA_CLI_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string outPath = scratch + "/.out", errPath = scratch + "/.err";
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // The sanitizers' runtimes want to come first; the preloaded library does.
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  TChild c;
  if (WIFEXITED(status)) c.Code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) c.Signal = WTERMSIG(status);
  c.Out = TextOf(outPath);
  c.Err = TextOf(errPath);
  return c;
}

class DurabilityCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pristine_ = dir_ / "pristine.vfs";
    work_ = dir_ / "work.vfs";
    src_ = dir_.Path() / "src";
    for (int i = 0; i < 24; ++i) {
      fs::path p = src_ / "data" / (i % 3 ? "maps" : "sounds") / ("f" + std::to_string(i) + ".bin");
      WriteBytes(p.string(), i % 2 ? CompressibleBytes(2000 + 9000 * i, uint32_t(i)) : RandomBytes(500 + 700 * i, uint32_t(i)));
    }
    for (int i = 0; i < 6; ++i)
      WriteBytes((src_ / "more" / ("m" + std::to_string(i) + ".txt")).string(), CompressibleBytes(60000 + 1000 * i, 90u + i));
    for (int i = 0; i < 4; ++i)
      WriteBytes((src_ / "frag" / ("g" + std::to_string(i) + ".bin")).string(), RandomBytes(30000 + 5000 * i, 70u + i));
    // Files too big to gather: each is written while the add runs.
    for (int i = 0; i < 20; ++i)
      WriteBytes((src_ / "big" / ("b" + std::to_string(i) + ".bin")).string(), RandomBytes(100000, 50u + i));
    Cli({"new", pristine_, "--cluster-size", "1024", "--clusters", "4000", "--root-entries", "16"});
    Cli({"add", pristine_, (src_ / "data").string()});
    Cli({"rm", pristine_, "data/maps/f1.bin", "data/sounds/f3.bin", "data/maps/f4.bin"});
    Cli({"add", pristine_, (src_ / "frag").string()});  // spread over the holes
    ASSERT_TRUE(CheckArchive(pristine_).Findings.empty());
  }

  TChild Cli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return RunCli(args, env, dir_.Path().string());
  }

  void Restore() {
    fs::copy_file(pristine_, work_, fs::copy_options::overwrite_existing);
    fs::copy_file(HashFileNameOf(pristine_), HashFileNameOf(work_), fs::copy_options::overwrite_existing);
    fs::remove(JournalPathOf(work_));
  }

  uint64_t WritesOf(const std::vector<std::string>& args) {
    Restore();
    const std::string countFile = dir_ / "count";
    TChild c = Cli(args, {{"LD_PRELOAD", KILL_AT_WRITE_LIBRARY}, {"WRITE_COUNT_FILE", countFile}});
    EXPECT_EQ(c.Code, 0) << c.Err;
    std::ifstream in(countFile);
    uint64_t n = 0;
    in >> n;
    return n;
  }

  TTempDir dir_;
  std::string pristine_, work_;
  fs::path src_;
};

TEST_F(DurabilityCliTest, AKilledChangeReadsAsBeforeAndIsRolledBackOnTheNextChange) {
  const std::string more = (src_ / "more").string();
  const std::string replacement = (src_ / "data" / "maps" / "f2.bin").string();
  struct TCase {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"add", {"add", "", more, replacement}},
      {"rm", {"rm", "", "data/sounds", "data/maps/f5.bin"}},
      {"defrag", {"defrag", ""}},
  };
  const TState before = StateOf(pristine_);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.args[1] = work_;
    const uint64_t writes = WritesOf(c.args);
    ASSERT_GT(writes, 3u);
    const TState after = StateOf(work_);
    std::set<uint64_t> points = {1, 2, writes / 3, writes / 2, writes - 1, writes};
    for (bool torn : {false, true}) {
      for (uint64_t n : points) {
        SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes) +
                     (torn ? ", torn" : ""));
        Restore();
        TChild killed = Cli(c.args, {{"LD_PRELOAD", KILL_AT_WRITE_LIBRARY},
                                     {"KILL_AT_WRITE", std::to_string(n)},
                                     {"KILL_TORN", torn ? "1" : "0"}});
        ASSERT_EQ(killed.Signal, SIGKILL) << killed.Err;
        const bool pending = ReadJournal(PosixFileSystem(), JournalPathOf(work_)).has_value();
        // Before anyone rolls it back, readers see the last commit.
        TChild check = Cli({"check", work_});
        EXPECT_EQ(check.Code, 0) << check.Out << check.Err;
        // A dry run of repair reads through the journal as well: nothing to mend.
        TChild dry = Cli({"repair", "--dry-run", work_});
        EXPECT_EQ(dry.Code, 0) << dry.Err;
        EXPECT_EQ(dry.Out, work_ + ": nothing to repair\n" + work_ + ": dry run, nothing was written\n");
        TState seen = StateOf(work_);
        EXPECT_TRUE(seen == before || seen == after) << "a reader saw a mix";
        // The next change rolls it back first and says so.
        TChild next = Cli({"rm", work_, "no-such-file"});
        EXPECT_FALSE(fs::exists(JournalPathOf(work_)));
        if (pending) {
          EXPECT_NE(next.Err.find("rolled back"), std::string::npos) << next.Err;
        }
        TState now = StateOf(work_);
        EXPECT_TRUE(now == before || now == after) << "a mix of before and after";
        EXPECT_EQ(now, seen);
        EXPECT_TRUE(CheckArchive(work_).Findings.empty());
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(DurabilityCliTest, AKilledNewOverAnArchiveLeavesTheOldOneOrTheNewOneAndAnOpenWindowFollows) {
  const std::vector<std::string> args = {"new",  work_, "--cluster-size", "512", "--clusters", "300",
                                         "--root-entries", "4", "--id", "fresh", "--force"};
  const uint64_t writes = WritesOf(args);
  ASSERT_GT(writes, 3u);
  const auto created = ReadBytes(work_);
  const TState before = StateOf(pristine_), after = StateOf(work_);
  ASSERT_TRUE(after.empty());
  for (bool torn : {false, true}) {
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes) + (torn ? ", torn" : ""));
      Restore();
      const auto old = ReadBytes(work_);
      // As the window holds an archive between requests: open, unlocked.
      TVFSFile window;
      window.Open(work_, true);
      window.HoldLock(TLockKind::None);
      TChild killed = Cli(args, {{"LD_PRELOAD", KILL_AT_WRITE_LIBRARY},
                                 {"KILL_AT_WRITE", std::to_string(n)},
                                 {"KILL_TORN", torn ? "1" : "0"}});
      ASSERT_EQ(killed.Signal, SIGKILL) << killed.Err;
      ASSERT_TRUE(fs::exists(work_)) << "no archive is left";
      const auto bytes = ReadBytes(work_);
      EXPECT_TRUE(bytes == old || bytes == created) << "neither the old archive nor the new one";
      const TState seen = StateOf(work_);
      EXPECT_TRUE(seen == before || seen == after) << "a mix of before and after";
      // The window's next request works on the file that has the name now.
      EXPECT_EQ(window.HoldLock(TLockKind::Exclusive), bytes == created);
      EXPECT_TRUE(StateOf(window) == seen) << "the open archive still shows the file that lost the name";
      window.Close();
      TChild next = Cli({"rm", work_, "no-such-file"});
      EXPECT_TRUE(StateOf(work_) == seen) << "the next change saw another archive";
      for (const auto& f : CheckArchive(work_).Findings) ADD_FAILURE() << f.Kind << ": " << f.Message;
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(DurabilityCliTest, CtrlCStopsAnAddAfterTheCurrentFileAndKeepsWhatWasStored) {
  // The interrupt arrives in the middle of the add's writes; the files
  // stored before it are committed, the exit status is 130.
  const uint64_t writes = WritesOf({"add", work_, (src_ / "big").string()});
  Restore();
  TChild c = Cli({"add", work_, (src_ / "big").string()},
                 {{"LD_PRELOAD", KILL_AT_WRITE_LIBRARY},
                  {"KILL_AT_WRITE", std::to_string(std::max<uint64_t>(1, writes / 3))},
                  {"KILL_SIGNAL", std::to_string(SIGINT)}});
  EXPECT_EQ(c.Code, 130) << c.Err;
  EXPECT_NE(c.Err.find("stopped"), std::string::npos) << c.Err;
  EXPECT_FALSE(fs::exists(JournalPathOf(work_)));
  EXPECT_TRUE(CheckArchive(work_).Findings.empty());
  const TState before = StateOf(pristine_), now = StateOf(work_);
  for (const auto& [path, bytes] : before) EXPECT_EQ(now.at(path), bytes) << path;
  EXPECT_GT(now.size(), before.size()) << "nothing stored before the stop was kept";
  EXPECT_LT(now.size(), before.size() + 21) << "the add did not stop";
}

TEST_F(DurabilityCliTest, CtrlCStopsAnExtractWithoutLeavingATemporaryOrHalfWrittenFile) {
  // The interrupt arrives in the middle of the extraction's writes. It may
  // come after the last file began, so the extraction may still finish; it
  // never ends the program, and nothing it leaves is a part.
  const fs::path whole = dir_.Path() / "whole", out = dir_.Path() / "out";
  const uint64_t writes = WritesOf({"extract", work_, whole.string()});
  ASSERT_GT(writes, 3u);
  TChild c = Cli({"extract", work_, out.string()},
                 {{"LD_PRELOAD", KILL_AT_WRITE_LIBRARY},
                  {"KILL_AT_WRITE", std::to_string(writes / 3)},
                  {"KILL_SIGNAL", std::to_string(SIGINT)}});
  EXPECT_EQ(c.Signal, 0);
  EXPECT_TRUE(c.Code == 130 || c.Code == 0) << c.Code << " " << c.Err;
  if (c.Code == 130) {
    EXPECT_NE(c.Err.find("stopped before the end"), std::string::npos) << c.Err;
  }
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_directory()) continue;
    const fs::path relative = e.path().lexically_relative(out);
    EXPECT_TRUE(fs::exists(whole / relative)) << relative << " is no file of the archive";
    EXPECT_EQ(ReadBytes(e.path().string()), ReadBytes((whole / relative).string())) << relative;
  }
}

TEST_F(DurabilityCliTest, ASecondWriterWaitsThenFailsWithoutEffect) {
  Restore();
  const auto bytes = ReadBytes(work_);
  TVFSFile holder;
  holder.Open(work_, true);  // holds the archive's lock, as a running change does
  struct TCase {
    std::vector<std::string> args;
  } cases[] = {{{"add", work_, (src_ / "more").string()}}, {{"rm", work_, "data"}}, {{"defrag", work_}},
               {{"ls", work_}}, {{"check", work_}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto start = std::chrono::steady_clock::now();
    TChild r = Cli(c.args, {{"CORVANTA_LOCK_WAIT_MS", "300"}});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find(work_ + " is locked"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "") << "a lock is no finding";
    EXPECT_GE(waited, std::chrono::milliseconds(300));
  }
  holder.Close();
  EXPECT_EQ(ReadBytes(work_), bytes);
  EXPECT_EQ(Cli({"ls", work_}).Code, 0);
}

}  // namespace
