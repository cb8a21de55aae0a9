// corvanta-cli mount on real mounts: what the folder shows against what
// extract writes, positioned reads, large listings, the entries left out,
// changes by other programs, and unmounting. Skipped, saying why, where this
// machine can't mount; every mount is taken down again, whatever happens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "CliRun.h"
#include "VFSTree.h"
#include "corvanta/Archive.h"
#include "RawArchive.h"
#include "TestArchive.h"

using namespace vfs;
using namespace vfs::test;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Every shell command of a test ends within this.
constexpr const char* kCommandTimeout = "timeout -k 2 30 ";
// The limit for a mount to appear and for its command to end; the loops that use it stop earlier
// once that has happened.
constexpr auto kMountWait = 10s;

// Gives the command's exit status, or -1 when the shell that ran it was ended by a signal. The
// command is put between single quotes, so it must hold none itself; double quotes are fine. After
// 30 seconds timeout ends it, and after 2 more kills it, which gives a status other than 0.
int Sh(const std::string& command) {
  const std::string line = kCommandTimeout + std::string("sh -c '") + command + "'";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives the reason why mounting can't work here, or an empty string. The cheap look at the device
// comes first, and running the command line, the costliest step, comes last.
std::string MountUnavailable() {
  if (access("/dev/fuse", F_OK) != 0) return "/dev/fuse is missing";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse can't be opened";
  if (Sh("command -v fusermount3 >/dev/null") != 0) return "fusermount3 is not installed";
  // Static, so the tests of one process share a single folder for this output.
  static TTempDir dir;
  if (RunCliProcess({"mount", "--help"}, dir / "out", dir / "err").Code != 0)
    return "corvanta-cli was built without libfuse3";
  return {};
}

// Reads the kernel's own table, so it doesn't touch the mount and can't hang on one whose process
// is stuck. The comparison is exact: path must be absolute with links resolved, and free of
// spaces, which the table writes as escapes.
bool IsMountPoint(const std::string& path) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest;
  // The first two words of a line are the device and the mount point; getline then takes the
  // remaining fields, so the next round starts on a new line.
  while (mounts >> device >> point && std::getline(mounts, rest))
    if (point == path) return true;
  return false;
}

// One mount, served by corvanta-cli in the foreground; taken down on destruction.
class TMount {
 public:
  using TEnvironment = std::vector<std::pair<std::string, std::string>>;
  // The folder is created before canonical is called, which needs an existing path; the comma
  // operator keeps that order. The resolved path is what IsMountPoint can find in the table. The
  // log lies beside the mount point, since a file inside it would be hidden by the mount.
  TMount(const std::string& archive, const std::string& point, bool readWrite = false, const TEnvironment& env = {})
      : point_((fs::create_directories(point), fs::canonical(point).string())), log_(point + ".log") {
    // With --foreground the forked child itself serves the mount, so pid_ is the process to
    // signal, wait for and measure.
    std::vector<std::string> words = {CORVANTA_CLI_PATH, "mount", archive, point_, "--foreground"};
    if (readWrite) words.push_back("--read-write");
    // These pointers lead into the strings of words, which must not be changed or grown from here
    // until execv.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = fork();
    // The child leaves through execv or _exit alone. A plain return or exit would run the test
    // program's cleanup a second time.
    if (pid_ == 0) {
      FILE* log = std::fopen(log_.c_str(), "w");
      if (!log || dup2(fileno(log), 1) < 0 || dup2(fileno(log), 2) < 0) _exit(126);
      // Set in the child after the fork, so the variables reach this mount and not the test
      // process or later commands.
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Ends when the mount is there, when the command gave up, or after kMountWait. The constructor
    // reports no failure; callers ask Mounted() and find the reason in Log().
    const auto until = std::chrono::steady_clock::now() + kMountWait;
    while (!IsMountPoint(point_) && !Ended() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
  }
  // Also runs after a test has called Unmount itself: nothing is mounted then and the process has
  // been waited for, so it returns at once.
  ~TMount() { Unmount(); }

  bool Mounted() const { return IsMountPoint(point_); }
  const std::string& Point() const { return point_; }
  std::string Path(const std::string& inside) const { return point_ + "/" + inside; }
  std::string Log() const { return cli_run::FileText(log_); }

  // Unmounts and waits for the command to end; its exit status, or -1 when
  // it had to be killed.
  int Unmount() {
    // Retries while a program still uses the mount, up to 100 times with 50 ms between. If the
    // command has already ended, asking it to go is pointless and the leftover mount is dealt with
    // below.
    for (int i = 0; i < 100 && Mounted() && !Ended(); ++i) {
      if (Sh("fusermount3 -u " + point_ + " 2>/dev/null") == 0) break;
      std::this_thread::sleep_for(50ms);  // busy for a moment
    }
    // Starts the clock for ExitTime: the mount is away now, and what the process still does is
    // finishing its work.
    unmountedAt_ = std::chrono::steady_clock::now();
    const auto until = std::chrono::steady_clock::now() + kMountWait;
    while (!Ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    if (!Ended()) {
      // SIGKILL can't be ignored, so the loop after it needs no limit. It has to run, as the child
      // must be waited for or it would stay a zombie.
      kill(pid_, SIGKILL);
      while (!Ended()) std::this_thread::sleep_for(10ms);
      status_ = -1;
    }
    // A process that was killed can leave its mount in the table. The lazy form detaches it even
    // while something has it open, so the temporary folder can be removed.
    if (Mounted()) Sh("fusermount3 -uz " + point_);
    return status_;
  }
  // How long the command took to end after the last Unmount took the mount away.
  std::chrono::duration<double> ExitTime() const { return endedAt_ - unmountedAt_; }
  pid_t Pid() const { return pid_; }
  void Signal(int signal) { kill(pid_, signal); }
  // Waits for the command to end by itself; false after kMountWait.
  bool WaitForEnd() {
    const auto until = std::chrono::steady_clock::now() + kMountWait;
    while (!Ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return Ended();
  }
  // Stays -1 until the end of the command has been noticed, and also when a signal ended it.
  int Status() const { return status_; }

 private:
  // Waits for the child without blocking and remembers the answer, because a child can be waited
  // for just once: another waitpid would fail and look like a process still running. A fork that
  // failed counts as ended with status -1. endedAt_ is the moment the end was noticed, about 10 ms
  // late at worst in the polling loops.
  bool Ended() {
    if (ended_) return true;
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      endedAt_ = std::chrono::steady_clock::now();
      status_ = pid_ > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ended_;
  }
  std::string point_;
  std::string log_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::chrono::steady_clock::time_point unmountedAt_, endedAt_;
};

// Creates the parent folders first, so tests can name deep files directly.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  WriteBytes(path.string(), bytes);
}

// Sorted, as a folder's entries come in no fixed order. The order is by bytes, which puts capitals
// before small letters. A folder that can't be listed throws.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = MountUnavailable();
    // A skip in SetUp also keeps the test's body from running.
    if (!why.empty()) GTEST_SKIP() << "can't mount on this machine: " << why;
  }
  // Runs in the temporary folder, so tests can name archives and files by relative paths.
  TCliResult Cli(const std::vector<std::string>& args) { return RunCliIn(dir_.Path(), args); }
  // Mounts, or skips the test when this machine refuses the right to mount.
  std::unique_ptr<TMount> Mount(const std::string& archive, bool readWrite = false,
                                const TMount::TEnvironment& env = {}) {
    // Each archive gets a mount point named after it. A second mount of the same archive in one
    // test shares that point, so the first must be gone by then.
    auto mount = std::make_unique<TMount>(dir_ / archive, dir_ / ("mnt-" + archive), readWrite, env);
    if (!mount->Mounted() && mount->Log().find("right to mount") != std::string::npos)
      ADD_FAILURE() << "mounting was refused: " << mount->Log();
    EXPECT_TRUE(mount->Mounted()) << mount->Log();
    return mount;
  }
  // An archive made by the command line from a folder of host files.
  void ArchiveOf(const std::string& archive, const std::string& folder, uint32_t clusters = 20000) {
    // A fatal failure in here ends this helper alone; the test goes on and fails at its next step.
    ASSERT_EQ(Cli({"new", archive, "--clusters", std::to_string(clusters)}).Code, 0);
    std::vector<std::string> args = {"add", archive};
    // The folder's direct entries are passed one by one, so they land in the archive's root
    // without the folder itself around them.
    for (const auto& e : fs::directory_iterator(dir_ / folder)) args.push_back(e.path().string());
    TCliResult r = Cli(args);
    ASSERT_EQ(r.Code, 0) << r.Err;
  }
  // The mounts are locals of the test body and so are taken down before the fixture and this
  // folder are destroyed.
  TTempDir dir_;
};

// Compressed files of several pieces, a piece boundary on the file's end,
// stored files, an empty one, a name outside ASCII and deep folders.
void WriteMixedTree(const fs::path& root) {
  WriteFile(root / "text.txt", CompressibleBytes(1'234'567, 3));
  // Twice 50'000, the boundary that the read test crosses with 20 bytes from 49'990, so the last
  // piece is exactly full and nothing follows it.
  WriteFile(root / "two-pieces.txt", CompressibleBytes(100'000, 4));
  WriteFile(root / "noise.bin", RandomBytes(300'001, 5));
  WriteFile(root / "empty", {});
  // The bytes C3 A9 are the UTF-8 form of an accented e.
  WriteFile(root / "maps" / "caf\xC3\xA9.dat", CompressibleBytes(70'000, 6));
  WriteFile(root / "maps" / "a" / "b" / "c" / "deep.txt", CompressibleBytes(5'000, 7));
  // Exactly one cluster: the read test crosses the boundary between 4095 and 4096.
  WriteFile(root / "maps" / "Level1.MAP", RandomBytes(4096, 8));
}

TEST_F(MountTest, CopyOfTheMountIsWhatExtractWrites) {
  WriteMixedTree(dir_ / "src");
  ArchiveOf("a.vfs", "src");
  ASSERT_EQ(Cli({"extract", "a.vfs", "extracted"}).Code, 0);
  auto mount = Mount("a.vfs");
  // The trailing /. copies what is in the mount rather than the mount folder itself, so the tree
  // lines up with the extracted one.
  ASSERT_EQ(Sh("cp -r " + mount->Point() + "/. " + (dir_ / "copied")), 0);
  // diff -r gives 0 when both trees have the same names and the same bytes, so it also catches an
  // entry that one side lacks.
  EXPECT_EQ(Sh("diff -r " + (dir_ / "extracted") + " " + (dir_ / "copied")), 0);
  // The size shown must be that of the decoded file, not the smaller room it takes in the archive:
  // programs rely on it to know where to stop reading.
  EXPECT_EQ(fs::file_size(mount->Path("text.txt")), 1'234'567u);
  EXPECT_EQ(mount->Unmount(), 0) << mount->Log();
}

TEST_F(MountTest, ReadsAtAnyOffsetGiveTheStoredBytes) {
  const auto text = CompressibleBytes(3'000'000, 11), noise = RandomBytes(1'000'000, 12);
  WriteFile(dir_.Path() / "src" / "text.txt", text);
  WriteFile(dir_.Path() / "src" / "noise.bin", noise);
  ArchiveOf("a.vfs", "src");
  auto mount = Mount("a.vfs");
  // A fixed seed, so a failing offset comes up again in the next run.
  std::mt19937 random(7);
  struct TCase {
    std::string Name;
    // A reference, so the cases don't copy megabytes; text and noise outlive them.
    const std::vector<uint8_t>& Bytes;
    uint64_t Offset, Count;
  };
  std::vector<TCase> cases = {
      {"text.txt", text, 49'990, 20},           // across a piece boundary
      {"text.txt", text, 0, 1},                 // the first byte
      {"text.txt", text, 2'999'990, 100},       // past the end: cut short
      {"text.txt", text, 1'000'000, 250'000},   // many pieces at once
      {"noise.bin", noise, 4095, 2},            // across a cluster boundary
      {"noise.bin", noise, 999'999, 10},
  };
  // Even rounds read the compressed file and odd ones the stored one. Offsets lie inside the file,
  // with counts from 1 to 9000, so a read near the end may run past it.
  for (int i = 0; i < 30; ++i) {
    const bool compressed = i % 2 == 0;
    const auto& bytes = compressed ? text : noise;
    cases.push_back({compressed ? "text.txt" : "noise.bin", bytes, random() % bytes.size(), 1 + random() % 9000});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + " at " + std::to_string(c.Offset) + " for " + std::to_string(c.Count));
    const std::string out = dir_ / "slice";
    // With skip_bytes and count_bytes, dd takes both numbers as bytes although its blocks are
    // 4096, so reads can start and end off a block boundary.
    ASSERT_EQ(Sh("dd if=" + mount->Path(c.Name) + " of=" + out + " bs=4096 iflag=skip_bytes,count_bytes skip=" +
                 std::to_string(c.Offset) + " count=" + std::to_string(c.Count) + " status=none"),
              0);
    // A read past the end gives what is there: 100 bytes from 2'999'990 of 3'000'000 give 10.
    const uint64_t end = std::min<uint64_t>(c.Offset + c.Count, c.Bytes.size());
    EXPECT_EQ(ReadBytes(out), std::vector<uint8_t>(c.Bytes.begin() + long(c.Offset), c.Bytes.begin() + long(end)));
  }
}

TEST_F(MountTest, ListsTwentyThousandFiles) {
  constexpr int kFolders = 20, kPerFolder = 1000;
  for (int f = 0; f < kFolders; ++f) {
    const fs::path folder = dir_.Path() / "src" / ("Folder" + std::to_string(f));
    fs::create_directories(folder);
    for (int i = 0; i < kPerFolder; ++i) std::ofstream(folder / ("File" + std::to_string(i) + ".txt")) << i;
  }
  // More clusters than the default, to hold the 20'000 files and their folders.
  ArchiveOf("a.vfs", "src", 30000);
  auto mount = Mount("a.vfs");
  const std::string out = dir_ / "found";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Sh("find " + mount->Point() + " > " + out), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream found(out);
  size_t lines = 0;
  for (std::string line; std::getline(found, line);) ++lines;
  // find also prints the folder it starts from: 1 + 20 + 20'000 = 20'021 lines. A count above that
  // would mean entries listed twice.
  EXPECT_EQ(lines, size_t(1 + kFolders + kFolders * kPerFolder));
  EXPECT_EQ(NamesIn(mount->Path("Folder7")).size(), size_t(kPerFolder));
  // The time is put into the test's report and not checked, since it depends on the machine.
  RecordProperty("find_seconds", std::to_string(seconds));
}

// The read calls the mount's process has made: each request of the kernel takes one.
uint64_t ReadCallsOf(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  // The file holds pairs of a name and a number. The counter grows for as long as the process
  // lives, so callers compare two readings of it.
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return 0;
}

TEST_F(MountTest, AListingCarriesItsAttributesAndAFileReadOnceIsServedByTheKernel) {
  // Larger than what a listing reads ahead: only the program's own asks reach the mount.
  constexpr int kFiles = 120;
  const auto bytes = CompressibleBytes(200'000, 51);
  for (int i = 0; i < kFiles; ++i) WriteFile(dir_.Path() / "src" / "dir" / ("file" + std::to_string(i)), bytes);
  ArchiveOf("a.vfs", "src");
  auto mount = Mount("a.vfs");
  // Taken once the mount is up, so the calls made while starting don't count towards the listing.
  const uint64_t before = ReadCallsOf(mount->Pid());
  ASSERT_EQ(Sh("ls -l " + mount->Path("dir") + " > /dev/null"), 0);
  const uint64_t listed = ReadCallsOf(mount->Pid());
  // Asking for 120 files one at a time would take at least 120 requests; fewer than 30 shows that
  // the attributes came along with the names.
  EXPECT_LT(listed - before, uint64_t(kFiles / 4)) << "the attributes were asked for file by file";

  // This first read brings the file into the kernel's cache, and the next one must be answered
  // from there.
  EXPECT_EQ(ReadBytes(mount->Path("dir/file7")), bytes);
  const uint64_t read = ReadCallsOf(mount->Pid());
  EXPECT_EQ(ReadBytes(mount->Path("dir/file7")), bytes);
  // The counts must be equal, not merely close: one request from the second read would already
  // show.
  EXPECT_EQ(ReadCallsOf(mount->Pid()), read) << "a second read of an unchanged file reached the mount";
  EXPECT_EQ(mount->Unmount(), 0) << mount->Log();
}

// ok.txt and a folder of stored case beside entries that can't be shown.
void WriteArchiveWithUnsafeEntries(const std::string& path) {
  // Built row by row, because names and clusters like these have to be placed on purpose. The
  // numbers in braces are the clusters that hold each entry's contents.
  TRawArchive raw;
  raw.NumClusters = 32;
  raw.RootRows = 8;
  raw.SetRoot(0, raw.Put("ok.txt", {1}, Bytes("fine")));
  // As a path, this name would lead out of the mounted folder.
  raw.SetRoot(1, raw.Put("..", {2}, Bytes("escape")));
  // This entry and the next differ in case alone, and lookups ignore case, so just one of them can
  // be reached by name.
  raw.SetRoot(2, raw.Put("Dup.txt", {3}, Bytes("first")));
  raw.SetRoot(3, raw.Put("DUP.TXT", {4}, Bytes("second")));
  TRawEntry broken = raw.Put("broken.bin", {5}, Bytes("xx"));
  // The archive has 32 clusters, so a first cluster of 77 points outside it and the contents can't
  // be found.
  broken.FirstCluster = 77;
  raw.SetRoot(4, broken);
  // A slash separates folders in a path and can't be part of a file's name here. Placed in a
  // folder, this entry also shows that the log gives the path inside the archive.
  raw.SetRoot(5, raw.PutDir("Sub", {6}, {raw.Put("Inner.TXT", {7}, Bytes("inner")), raw.Put("a/b", {8}, Bytes("slash"))}));
  raw.Write(path);
}

TEST_F(MountTest, UnsafeDamagedAndDuplicateEntriesAreLeftOutAndLoggedOnce) {
  WriteArchiveWithUnsafeEntries(dir_ / "a.vfs");
  auto mount = Mount("a.vfs");
  const std::vector<std::string> root = NamesIn(mount->Point());
  // Of the six root entries, the one named \"..\", the broken one and one of the two duplicates
  // fall away, which leaves three.
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[1], "Sub");
  EXPECT_EQ(root[2], "ok.txt");
  // Either of the two may be the one shown; the lookup below has to agree with whichever was
  // listed.
  EXPECT_TRUE(root[0] == "Dup.txt" || root[0] == "DUP.TXT") << root[0];
  EXPECT_EQ(NamesIn(mount->Path("Sub")), std::vector<std::string>{"Inner.TXT"});
  // Lookups ignore case; what is read is the entry listed.
  EXPECT_EQ(cli_run::FileText(mount->Path("sUB/inner.txt")), "inner");
  EXPECT_EQ(cli_run::FileText(mount->Path("dup.txt")), cli_run::FileText(mount->Path(root[0])));
  EXPECT_FALSE(fs::exists(mount->Path("broken.bin")));

  // tm counts years from 1900 and months from 0, so this is 3 February 2001 at local midnight.
  // With tm_isdst at -1, mktime works out daylight saving time itself.
  std::tm fixture{};
  fixture.tm_year = 101, fixture.tm_mon = 1, fixture.tm_mday = 3, fixture.tm_isdst = -1;
  struct stat st {};
  ASSERT_EQ(stat(mount->Path("ok.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, std::mktime(&fixture));
  EXPECT_EQ(st.st_size, 4);

  NamesIn(mount->Point());  // a second listing logs nothing new
  // Unmounted before the log is read, so the process has ended and nothing more can be added to
  // it.
  ASSERT_EQ(mount->Unmount(), 0);
  const std::string log = mount->Log();
  for (const char* left : {"\"..\" can't", "\"broken.bin\"", "\"Sub/a/b\""}) {
    SCOPED_TRACE(left);
    const size_t first = log.find(left);
    EXPECT_NE(first, std::string::npos) << log;
    // The search goes on one character after the first hit, so a second mention anywhere later in
    // the log fails the test.
    EXPECT_EQ(log.find(left, first + 1), std::string::npos) << log;
  }
}

TEST_F(MountTest, ChangesByAnotherProgramShowWithoutRemounting) {
  WriteFile(dir_.Path() / "src" / "kept.txt", Bytes("kept"));
  WriteFile(dir_.Path() / "src" / "gone.txt", Bytes("gone"));
  ArchiveOf("a.vfs", "src");
  auto mount = Mount("a.vfs");
  EXPECT_EQ(cli_run::FileText(mount->Path("kept.txt")), "kept");
  WriteFile(dir_ / "new.txt", Bytes("new"));
  // The mount holds no lock between operations: these don't wait for it.
  ASSERT_EQ(Cli({"add", "a.vfs", "new.txt"}).Code, 0);
  ASSERT_EQ(Cli({"rm", "a.vfs", "gone.txt"}).Code, 0);
  // The mount may take a moment to notice, so both effects are polled for up to 5 seconds. The
  // checks after the loop decide, whether it ended early or ran out.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until &&
         !(fs::exists(mount->Path("new.txt")) && !fs::exists(mount->Path("gone.txt"))))
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cli_run::FileText(mount->Path("new.txt")), "new");
  EXPECT_FALSE(fs::exists(mount->Path("gone.txt")));
  // A file that neither command touched must still read correctly from the tables read anew.
  EXPECT_EQ(cli_run::FileText(mount->Path("kept.txt")), "kept");

  // A new archive renamed over the old one: the mount follows the name.
  WriteFile(dir_ / "fresh.txt", Bytes("fresh"));
  ASSERT_EQ(Cli({"new", "a.vfs", "--force", "--clusters", "100"}).Code, 0);
  ASSERT_EQ(Cli({"add", "a.vfs", "fresh.txt"}).Code, 0);
  const auto replaced = std::chrono::steady_clock::now() + 5s;
  // Waits for the old file to vanish, as that can't happen while the mount still serves the
  // replaced archive.
  while (std::chrono::steady_clock::now() < replaced && fs::exists(mount->Path("kept.txt")))
    std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(mount->Path("kept.txt"))) << "the mount still shows the old archive";
  EXPECT_EQ(cli_run::FileText(mount->Path("fresh.txt")), "fresh");
}

// A listing reads the folder's small files ahead into the kernel's cache:
// what is read from there is the stored bytes, decoded, and a file another
// program stores anew afterwards reads as its new bytes.
TEST_F(MountTest, FilesReadAheadAfterAListingGiveTheirBytesAndShowChanges) {
  // At 70'000 bytes the text is longer than one 50'000-byte piece, while the noise is stored as it
  // is, so both ways of reading ahead are covered.
  const auto text = CompressibleBytes(70'000, 41), noise = RandomBytes(5'000, 42);
  WriteFile(dir_.Path() / "src" / "dir" / "text.txt", text);
  WriteFile(dir_.Path() / "src" / "dir" / "noise.bin", noise);
  WriteFile(dir_.Path() / "src" / "dir" / "note.txt", Bytes("first"));
  ArchiveOf("a.vfs", "src");
  auto mount = Mount("a.vfs");
  // This listing is what sets off the reading ahead.
  EXPECT_EQ(NamesIn(mount->Path("dir")).size(), 3u);
  // The sleep makes it likely that the reads below are answered from the cache. If reading ahead
  // takes longer, the bytes must be right all the same.
  std::this_thread::sleep_for(300ms);  // the files are read ahead meanwhile
  EXPECT_EQ(ReadBytes(mount->Path("dir/text.txt")), text);
  EXPECT_EQ(ReadBytes(mount->Path("dir/noise.bin")), noise);
  EXPECT_EQ(cli_run::FileText(mount->Path("dir/note.txt")), "first");

  // Written under the test folder, apart from src, so that the relative path dir/note.txt given to
  // the command line finds it.
  WriteFile(dir_.Path() / "dir" / "note.txt", Bytes("second, longer"));
  ASSERT_EQ(Cli({"rm", "a.vfs", "dir/note.txt"}).Code, 0);
  ASSERT_EQ(Cli({"add", "a.vfs", "dir/note.txt", "--to", "dir"}).Code, 0);
  const auto until = std::chrono::steady_clock::now() + 5s;
  // Polls for the contents rather than the name: old and new file have the same path, so its
  // existence would prove nothing.
  while (std::chrono::steady_clock::now() < until && cli_run::FileText(mount->Path("dir/note.txt")) != "second, longer")
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cli_run::FileText(mount->Path("dir/note.txt")), "second, longer");

  // Stored anew with the same size on the same day: only the bytes differ,
  // so what the kernel keeps of the file must go all the same.
  WriteFile(dir_.Path() / "dir" / "note.txt", Bytes("SECOND, LONGER"));
  ASSERT_EQ(Cli({"rm", "a.vfs", "dir/note.txt"}).Code, 0);
  ASSERT_EQ(Cli({"add", "a.vfs", "dir/note.txt", "--to", "dir"}).Code, 0);
  // Both texts have 14 characters, so the size can't give the change away as it could above; just
  // the contents tell when the new file is shown.
  const auto sameSizeUntil = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < sameSizeUntil &&
         cli_run::FileText(mount->Path("dir/note.txt")) != "SECOND, LONGER")
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cli_run::FileText(mount->Path("dir/note.txt")), "SECOND, LONGER");
  EXPECT_EQ(mount->Unmount(), 0) << mount->Log();
}

TEST_F(MountTest, ReadOnlyMountRefusesWritesAndEndsOnCtrlC) {
  WriteFile(dir_.Path() / "src" / "kept.txt", Bytes("kept"));
  ArchiveOf("a.vfs", "src");
  const auto before = ReadBytes(dir_ / "a.vfs");
  auto mount = Mount("a.vfs");
  // The braces matter: when a redirection fails it is the shell that complains, and the outer
  // 2>/dev/null silences that as well.
  EXPECT_NE(Sh("{ echo x > " + mount->Path("kept.txt") + "; } 2>/dev/null"), 0);
  EXPECT_NE(Sh("mkdir " + mount->Path("new") + " 2>/dev/null"), 0);
  // The signal a terminal sends on Ctrl-C. Status 0 below means that the command handled it and
  // ended in order, since death by a signal would give -1.
  mount->Signal(SIGINT);
  ASSERT_TRUE(mount->WaitForEnd());
  EXPECT_EQ(mount->Status(), 0) << mount->Log();
  EXPECT_FALSE(mount->Mounted());
  // Compared byte by byte: neither the refused writes nor ending by a signal may have touched the
  // archive.
  EXPECT_EQ(ReadBytes(dir_ / "a.vfs"), before);
  EXPECT_EQ(Cli({"check", "a.vfs"}).Code, 0);
}

TEST_F(MountTest, RefusesAMountPointThatIsNoFolder) {
  WriteFile(dir_.Path() / "src" / "kept.txt", Bytes("kept"));
  ArchiveOf("a.vfs", "src");
  WriteText(dir_ / "plain", "x");
  TCliResult r = Cli({"mount", "a.vfs", "plain"});
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("is not a folder"), std::string::npos) << r.Err;
  // Here the mount point is an existing folder, so the archive that isn't there is what has to be
  // refused.
  r = Cli({"mount", "missing.vfs", "."});
  EXPECT_EQ(r.Code, 1) << r.Err;
}

// The same changes, made through a read-write mount and in a plain folder.
constexpr const char* kChanges =
    "cp -r SRC/in ROOT/ && "
    "dd if=/dev/zero of=ROOT/in/text.txt bs=1 seek=70000 count=5000 conv=notrunc status=none && "
    "echo appended >> ROOT/in/deep/small.txt && "
    "printf replaced > ROOT/top.txt && "
    "rm ROOT/in/gone.bin && "
    "mv ROOT/in/noise.bin ROOT/in/Noise2.bin && "
    "mkdir -p ROOT/made/below && "
    "mv ROOT/in/deep/small.txt ROOT/made/below/moved.txt && "
    "mv ROOT/in/deep ROOT/made/deep && "
    "rmdir ROOT/made/deep && "
    "truncate -s 1000 ROOT/in/text2.txt && "
    "touch ROOT/made/empty";

// Puts the two folders into kChanges. After each replacement the search starts again at the
// beginning, so neither path may itself contain the word it replaces, or the loop would not end.
std::string Substituted(std::string text, const std::string& src, const std::string& root) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"SRC", src}, {"ROOT", root}})
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

TEST_F(MountTest, ChangesThroughAReadWriteMountAreStoredSoundly) {
  WriteFile(dir_.Path() / "first" / "top.txt", Bytes("top"));
  ArchiveOf("a.vfs", "first");
  WriteFile(dir_.Path() / "src" / "in" / "text.txt", CompressibleBytes(300'000, 21));
  WriteFile(dir_.Path() / "src" / "in" / "text2.txt", CompressibleBytes(120'000, 22));
  WriteFile(dir_.Path() / "src" / "in" / "noise.bin", RandomBytes(70'000, 23));
  WriteFile(dir_.Path() / "src" / "in" / "gone.bin", RandomBytes(10, 24));
  WriteFile(dir_.Path() / "src" / "in" / "deep" / "small.txt", Bytes("small\n"));
  // Begins with the same contents as the archive. The plain folder then goes through the same
  // commands and serves as the reference for the mount.
  fs::copy(dir_.Path() / "first", dir_.Path() / "expected", fs::copy_options::recursive);
  ASSERT_EQ(Sh(Substituted(kChanges, dir_ / "src", dir_ / "expected")), 0);

  auto mount = Mount("a.vfs", true);
  ASSERT_EQ(Sh(Substituted(kChanges, dir_ / "src", mount->Point())), 0) << mount->Log();
  // The first comparison looks through the mount while it runs; the one after extract looks at
  // what was really stored. A change kept in memory alone would pass here and fail there.
  EXPECT_EQ(Sh("diff -r " + (dir_ / "expected") + " " + mount->Point()), 0);
  ASSERT_EQ(mount->Unmount(), 0) << mount->Log();

  TCliResult check = Cli({"check", "a.vfs"});
  EXPECT_EQ(check.Code, 0) << check.Out << check.Err;
  ASSERT_EQ(Cli({"extract", "a.vfs", "extracted"}).Code, 0);
  EXPECT_EQ(Sh("diff -r " + (dir_ / "expected") + " " + (dir_ / "extracted")), 0);
}

// The errno of creating, writing and closing a file of count bytes.
int ErrnoOfWriting(const std::string& path, size_t count) {
  // Uses the plain system calls, because a stream would hide which step failed and with what
  // errno.
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return errno;
  const auto bytes = RandomBytes(count, 9);
  int err = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : errno;
  // A mount can report at close what it couldn't store, so close counts too. It doesn't replace an
  // earlier error, which is nearer to the cause.
  if (close(fd) != 0 && err == 0) err = errno;
  return err;
}

TEST_F(MountTest, WhatCantBeStoredFailsWithAFittingErrno) {
  // Both limits are small on purpose: 64 clusters are too few for big.bin, and the three root rows
  // are used up by folder, one.txt and two.txt.
  ASSERT_EQ(Cli({"new", "a.vfs", "--clusters", "64", "--root-entries", "3"}).Code, 0);
  auto mount = Mount("a.vfs", true);
  ASSERT_EQ(Sh("mkdir " + mount->Path("folder")), 0);
  struct TCase {
    std::string Name;
    size_t Bytes;
    int Errno;
  } cases[] = {
      {"folder/\xE4\xB8\xAD.txt", 10, EILSEQ},            // no Windows-1252 form
      {"folder/" + std::string(66, 'n'), 10, ENAMETOOLONG},
      {"folder/" + std::string(65, 'n'), 10, 0},
      {"folder/caf\xC3\xA9.txt", 10, 0},
      {"folder/big.bin", 64 * 4096, ENOSPC},               // more than the archive holds
      {"one.txt", 10, 0},
      {"two.txt", 10, 0},
      {"three.txt", 10, ENOSPC},                           // the root table is full
  };
  // The order of the cases matters. The root has room until two.txt is stored, so three.txt is the
  // first to find it full, while names inside folder don't use root rows. A name of 65 characters
  // still fits and one of 66 doesn't.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrnoOfWriting(mount->Path(c.Name), c.Bytes), c.Errno) << mount->Log();
  }
  // The shell and dd open the file before they write: an empty copy stored
  // by an early close must not stay behind when the bytes don't fit.
  for (const std::string& command : {"head -c 300000 /dev/urandom > " + mount->Path("folder/redirected.bin"),
                                     "dd if=/dev/urandom of=" + mount->Path("folder/dd.bin") +
                                         " bs=300000 count=1 status=none"}) {
    SCOPED_TRACE(command);
    // Just a failing status is asked for, as these programs don't pass the errno on.
    EXPECT_NE(Sh(command + " 2>/dev/null"), 0);
  }
  EXPECT_FALSE(fs::exists(mount->Path("folder/redirected.bin")));
  EXPECT_FALSE(fs::exists(mount->Path("folder/dd.bin")));
  // A folder needs a root row as well, so it fails for the same reason as three.txt did.
  EXPECT_EQ(mkdir(mount->Path("another").c_str(), 0755) == 0 ? 0 : errno, ENOSPC);
  // A rename is held to the same limit on length as a new file. The conditional makes the call
  // first and reads errno after it.
  EXPECT_EQ(rename(mount->Path("one.txt").c_str(), mount->Path("folder/"  + std::string(66, 'm')).c_str()) == 0 ? 0 : errno,
            ENAMETOOLONG);
  ASSERT_EQ(mount->Unmount(), 0) << mount->Log();
  TCliResult check = Cli({"check", "a.vfs"});
  EXPECT_EQ(check.Code, 0) << check.Out << check.Err;
  TCliResult ls = Cli({"ls", "a.vfs"});
  // Looked up in the archive itself after unmounting, so a leftover that the mount merely hid
  // would be found.
  for (const char* name : {"big.bin", "redirected.bin", "dd.bin"}) EXPECT_EQ(ls.Out.find(name), std::string::npos) << ls.Out;
  EXPECT_NE(ls.Out.find("caf\xC3\xA9.txt"), std::string::npos) << ls.Out;
}

TEST_F(MountTest, AFileRemovedWhileOpenIsNotStoredAndItsNameIsFreeAgain) {
  ASSERT_EQ(Cli({"new", "a.vfs"}).Code, 0);
  auto mount = Mount("a.vfs", true);
  const std::string path = mount->Path("x.txt");
  // This descriptor stays open across the removal and the new file, so two open files have shared
  // one path without being the same file.
  const int first = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(first, 0);
  ASSERT_EQ(write(first, "old", 3), 3);
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(ErrnoOfWriting(path, 10), 0);  // a new file of the same name
  // Writing to a removed file still has to succeed, as on any POSIX file system; the bytes are
  // simply not kept.
  ASSERT_EQ(write(first, "more", 4), 4);
  EXPECT_EQ(close(first), 0);
  // The new file has 10 bytes and the removed one 7, from old and more. A size of 7 would mean
  // that closing the first descriptor stored it over the new file.
  EXPECT_EQ(fs::file_size(path), 10u);
  ASSERT_EQ(mount->Unmount(), 0) << mount->Log();
  EXPECT_EQ(Cli({"check", "a.vfs"}).Code, 0);
  auto a = OpenArchive(dir_ / "a.vfs", TAccess::ReadOnly);
  // Seed 9 is the one ErrnoOfWriting uses, so these are the bytes it wrote.
  EXPECT_EQ(StoredContents(*a, "x.txt"), RandomBytes(10, 9));
}

TEST_F(MountTest, ManyReadersAtOnceGetTheirBytesAndAWriterStillGetsItsTurn) {
  const auto text = CompressibleBytes(2'000'000, 31), noise = RandomBytes(500'000, 32);
  WriteFile(dir_.Path() / "src" / "text.txt", text);
  WriteFile(dir_.Path() / "src" / "noise.bin", noise);
  ArchiveOf("a.vfs", "src");
  WriteFile(dir_.Path() / "new.txt", Bytes("new"));
  auto mount = Mount("a.vfs");
  // Builds eight shell loops that run side by side, each reading its file three times.
  std::string readers;
  for (int i = 0; i < 8; ++i)
    readers += "for k in 1 2 3; do cat " + mount->Path(i % 2 ? "noise.bin" : "text.txt") + " > " +
               (dir_ / ("read" + std::to_string(i))) + " || exit 1; done & ";
  // Starts a little later, so that its request falls among the reads; it would fail if they kept
  // the archive locked without a gap.
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Cli({"add", "a.vfs", "new.txt"}).Code, 0);
  });
  // wait without arguments gives 0 even if a loop failed, so the comparison of the copies below is
  // what finds a bad read.
  EXPECT_EQ(Sh(readers + "wait"), 0);
  writer.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ReadBytes(dir_ / ("read" + std::to_string(i))), i % 2 ? noise : text) << i;
  EXPECT_EQ(mount->Unmount(), 0) << mount->Log();
}

TEST_F(MountTest, InTheBackgroundChangesLandBesideTheArchive) {
  ASSERT_EQ(Cli({"new", "a.vfs"}).Code, 0);
  fs::create_directories(dir_.Path() / "mnt");
  // IsMountPoint compares with the kernel's table, which holds the resolved path.
  const std::string point = fs::canonical(dir_.Path() / "mnt").string();
  // TMount doesn't fit here, as the process that serves in the background is no child of this
  // test. The guard takes the mount down when a failed ASSERT leaves early; after a normal run its
  // command fails quietly.
  struct TUnmountGuard {
    std::string Point;
    ~TUnmountGuard() { Sh("fusermount3 -u " + Point + " 2>/dev/null"); }
  } guard{point};
  // Relative paths, from the archive's folder: the background mount leaves it.
  TCliResult r = Cli({"mount", "a.vfs", "mnt", "--read-write"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  // No polling: once the command has returned, the mount must already be usable.
  ASSERT_TRUE(IsMountPoint(point));
  WriteText(point + "/x.txt", "stored");
  ASSERT_EQ(Sh("fusermount3 -u " + point), 0);
  TCliResult check = Cli({"check", "a.vfs"});
  EXPECT_EQ(check.Code, 0) << check.Out << check.Err;
  EXPECT_EQ(Cli({"cat", "a.vfs", "x.txt"}).Out, "stored");
}

// --- changes gathered into groups ------------------------------------------------

// The command line, waiting only briefly for a lock another program holds.
TCliResult CliBriefly(const fs::path& folder, const std::vector<std::string>& args) {
  // Set in this process for the command to inherit and removed right after. A mount that already
  // runs keeps the environment it was started with.
  setenv("CORVANTA_LOCK_WAIT_MS", "100", 1);
  TCliResult r = RunCliIn(folder, args);
  unsetenv("CORVANTA_LOCK_WAIT_MS");
  return r;
}

// Asks done every 20 ms until it is true, and gives false once the limit has passed. The clock is
// looked at after done has answered, so it is asked at least once, and a slow one can overrun the
// limit.
template <class Done>
bool WaitFor(Done&& done, std::chrono::milliseconds limit = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Looks at the 16 bytes from offset 28 to 43 of the archive; all zeros count as no digest. A file
// of 44 bytes or fewer has none either.
bool HasDigest(const std::string& archive) {
  const std::vector<uint8_t> bytes = ReadBytes(archive);
  return bytes.size() > 44 && std::any_of(bytes.begin() + 28, bytes.begin() + 44, [](uint8_t b) { return b != 0; });
}

TEST_F(MountTest, ChangesWaitInTheGroupUntilFsyncCommitsThem) {
  ASSERT_EQ(Cli({"new", "a.vfs"}).Code, 0);
  // An idle time of a minute keeps the mount from committing by itself during the test, so the
  // commit seen below comes from fsync.
  auto mount = Mount("a.vfs", true, {{"CORVANTA_MOUNT_IDLE_MS", "60000"}});
  WriteText(mount->Path("held.txt"), "held");
  // The group holds the archive until it commits: a reader is turned away.
  EXPECT_NE(CliBriefly(dir_.Path(), {"ls", "a.vfs"}).Code, 0);

  const int fd = open(mount->Path("synced.txt").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "synced", 6), 6);
  // fsync is called on one file but commits the whole group: held.txt, closed long before, must
  // show up with it. The lock is let go as well, though the descriptor is still open.
  EXPECT_EQ(fsync(fd), 0);
  TCliResult seen = CliBriefly(dir_.Path(), {"ls", "a.vfs"});
  EXPECT_EQ(seen.Code, 0) << seen.Err;
  EXPECT_NE(seen.Out.find("held.txt"), std::string::npos) << seen.Out;
  EXPECT_NE(seen.Out.find("synced.txt"), std::string::npos) << seen.Out;
  EXPECT_FALSE(HasDigest(dir_ / "a.vfs"));  // an intermediate commit
  EXPECT_EQ(close(fd), 0);

  ASSERT_EQ(mount->Unmount(), 0) << mount->Log();
  // Unmounting ends the session, and the last commit puts in the digest that the intermediate one
  // left out.
  EXPECT_TRUE(HasDigest(dir_ / "a.vfs"));
  EXPECT_EQ(Cli({"check", "a.vfs"}).Code, 0);
  EXPECT_EQ(Cli({"cat", "a.vfs", "synced.txt"}).Out, "synced");
}

TEST_F(MountTest, AnIdleMountCommitsOnItsOwnThenSealsTheDigestAndEndsAtOnce) {
  ASSERT_EQ(Cli({"new", "a.vfs"}).Code, 0);
  // A tenth of a second, so the mount commits by itself soon after the last write, without fsync
  // or unmounting.
  auto mount = Mount("a.vfs", true, {{"CORVANTA_MOUNT_IDLE_MS", "100"}});
  WriteText(mount->Path("x.txt"), "stored");
  // Until the commit the archive is locked and cat fails after its brief wait, so the command is
  // repeated until it gets the contents.
  EXPECT_TRUE(WaitFor([&] { return CliBriefly(dir_.Path(), {"cat", "a.vfs", "x.txt"}).Out == "stored"; }));
  // Another writer gets in between commits, and the mount sees its change.
  WriteText(dir_ / "other.txt", "other");
  EXPECT_EQ(CliBriefly(dir_.Path(), {"add", "a.vfs", "other.txt"}).Code, 0);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(mount->Path("other.txt")); }));
  // Waited for before unmounting: sealing is the last work of an idle mount, and the short exit
  // time below can be asked for once it is done.
  EXPECT_TRUE(WaitFor([&] { return HasDigest(dir_ / "a.vfs"); }));
  EXPECT_EQ(CliBriefly(dir_.Path(), {"check", "a.vfs"}).Code, 0);

  ASSERT_EQ(mount->Unmount(), 0) << mount->Log();
  EXPECT_LT(mount->ExitTime().count(), 0.5);  // nothing was waiting to be committed
}

TEST_F(MountTest, AKilledMountLeavesItsLastCommitAndTheNextMountTidiesItsFolder) {
  // Size and contents both follow from i, so whichever files got committed can be checked one by
  // one without keeping a list.
  for (int i = 0; i < 400; ++i)
    WriteFile(dir_.Path() / "src" / "many" / ("file" + std::to_string(i) + ".bin"), RandomBytes(3000 + i, uint32_t(i)));
  ASSERT_EQ(Cli({"new", "a.vfs"}).Code, 0);
  // A TMPDIR of its own, so that what the mounts leave in it can be counted without other
  // programs' files in between.
  const std::string temp = dir_ / "tmp";
  fs::create_directories(temp);
  // The idle time of 20 ms lets a commit come while the copy is still going on.
  const TMount::TEnvironment env = {{"CORVANTA_MOUNT_IDLE_MS", "20"}, {"TMPDIR", temp}};
  auto mount = Mount("a.vfs", true, env);
  const std::string hashList = dir_ / "a.ht";
  // The list's size before the copy; growth beyond it shows that a commit has put a new list in
  // place.
  const auto listedBefore = fs::exists(hashList) ? fs::file_size(hashList) : 0;
  // Runs beside the test and is expected to fail once the mount is killed, so its errors are
  // dropped and its status isn't looked at.
  std::thread copy([&] { Sh("cp -r " + (dir_ / "src/many") + " " + mount->Point() + "/ 2>/dev/null"); });
  // Killed once a commit came, in the middle of the copy. A commit puts its
  // hash list in place before it removes its journal, its commit point.
  const std::string journal = dir_ / "a.vfs-journal";
  EXPECT_TRUE(WaitFor([&] {
    return fs::exists(hashList) && fs::file_size(hashList) > listedBefore && !fs::exists(journal);
  }));
  // Killed directly, not through Unmount, which would first let the mount finish its work.
  kill(mount->Pid(), SIGKILL);
  copy.join();
  // The process is dead, so this collects it and detaches the mount it left behind; the next mount
  // needs the same folder.
  mount->Unmount();

  TCliResult check = Cli({"check", "a.vfs"});
  EXPECT_EQ(check.Code, 0) << check.Out << check.Err;
  auto a = OpenArchive(dir_ / "a.vfs", TAccess::ReadWrite);
  size_t committed = 0;
  for (int i = 0; i < 400; ++i) {
    // Inside the engine, paths are separated by backslashes, unlike those of the mount.
    const std::string name = "many\\file" + std::to_string(i) + ".bin";
    // Files that came after the last commit may be absent. Those that are there must be complete,
    // and at least one must be, or the loop would have checked nothing.
    if (a->Tree->FindPath(name) == NotFound) continue;
    ++committed;
    EXPECT_EQ(StoredContents(*a, name), RandomBytes(3000 + i, uint32_t(i))) << name;
  }
  EXPECT_GT(committed, 0u);
  // Closed before the next mount, which needs the lock for changes.
  a->Close();

  auto leftovers = [&] {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(temp)) found.insert(e.path().filename().string());
    return found;
  };
  const std::set<std::string> killedOnes = leftovers();
  // The killed mount had no chance to remove its own folder, and that is what the next one should
  // find.
  ASSERT_EQ(killedOnes.size(), 1u);
  // A made-up folder of a second mount. The lock on its .lock file is what marks it as in use, so
  // tidying has to leave it alone.
  const fs::path busy = fs::path(temp) / "corvanta-mount-busy";
  fs::create_directories(busy);
  const int held = open((busy / ".lock").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_EQ(flock(held, LOCK_EX), 0);  // as a mount that still runs holds it
  auto next = Mount("a.vfs", true, env);
  const std::set<std::string> now = leftovers();
  // Tidied at the start: the killed mount's lock went with its process, so its folder counts as
  // abandoned.
  EXPECT_EQ(now.count(*killedOnes.begin()), 0u);
  EXPECT_EQ(now.count("corvanta-mount-busy"), 1u);
  EXPECT_EQ(now.size(), 2u);  // the next mount's own and the busy one
  close(held);
  EXPECT_EQ(next->Unmount(), 0) << next->Log();
}

TEST_F(MountTest, ALockHeldElsewhereAnswersBusyAndNamesItsHolderOnce) {
  WriteFile(dir_.Path() / "src" / "kept.txt", Bytes("kept"));
  ArchiveOf("a.vfs", "src");
  auto mount = Mount("a.vfs", false, {{"CORVANTA_LOCK_WAIT_MS", "100"}});
  EXPECT_EQ(NamesIn(mount->Point()), std::vector<std::string>{"kept.txt"});
  // Opened in the test process, so the holder named in the log is this test program, engine_tests.
  auto other = corvanta::Archive::Open(dir_ / "a.vfs", corvanta::Access::Change);
  {
    // The lock lasts for this block. Its end lets go, and the listing after it must work again
    // without a new mount.
    corvanta::Archive::Hold holding(*other, corvanta::LockFor::Changing);
    // Tried twice so that the log could get a second line about the same holder, which the end of
    // the test rules out.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::error_code error;
      // The form with an error_code keeps the failure from being thrown, so its errno can be
      // compared.
      fs::directory_iterator listing(mount->Point(), error);
      EXPECT_EQ(error.value(), EBUSY) << error.message();
    }
  }
  EXPECT_EQ(NamesIn(mount->Point()), std::vector<std::string>{"kept.txt"});
  ASSERT_EQ(mount->Unmount(), 0);
  const std::string log = mount->Log();
  const size_t first = log.find("locked by engine_tests");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("locked by", first + 1), std::string::npos) << log;
}

TEST_F(MountTest, ModesAndOwnersStayAsShownAndDatesAreStored) {
  ASSERT_EQ(Cli({"new", "a.vfs"}).Code, 0);
  auto mount = Mount("a.vfs", true);
  const std::string file = mount->Path("f.txt");
  WriteText(file, "f");
  struct TCase {
    const char* What;
    std::function<int()> Call;
    int Errno;
  } cases[] = {
      {"the mode shown", [&] { return chmod(file.c_str(), 0644); }, 0},
      {"another mode", [&] { return chmod(file.c_str(), 0755); }, EPERM},
      {"the owner shown", [&] { return chown(file.c_str(), getuid(), getgid()); }, 0},
      {"another owner", [&] { return chown(file.c_str(), getuid() + 1000, gid_t(-1)); }, EPERM},
  };
  // Setting what is already shown succeeds, so programs that copy modes and owners along don't
  // fail; a real change gets EPERM, as the mode and owner stay as the mount shows them.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.Call() == 0 ? 0 : errno, c.Errno);
  }
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // touch -d on a stored file, and cp -p of a file being written.
  ASSERT_EQ(Sh("touch -d \"2001-02-03 04:05:06\" " + file), 0);
  WriteText(dir_ / "old.txt", "old");
  // cp -p sets the date through the mount right after writing the copy, so the date has to survive
  // the storing of the contents.
  ASSERT_EQ(Sh("touch -d \"2010-05-06 07:08:10\" " + (dir_ / "old.txt") + " && cp -p " + (dir_ / "old.txt") + " " +
               mount->Path("old.txt")),
            0)
      << mount->Log();
  // Turns a local date into the time that stat gives. Years count from 1900 and months from 0, so
  // 2001 and 2 become 101 and 1.
  auto local = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    t.tm_isdst = -1;
    return std::mktime(&t);
  };
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, local(2001, 2, 3, 4, 5, 6));
  ASSERT_EQ(mount->Unmount(), 0) << mount->Log();
  auto a = OpenArchive(dir_ / "a.vfs", TAccess::ReadOnly);
  // Read from the archive itself after unmounting, so the dates were stored and not just
  // remembered by the mount. A DOS date counts seconds in steps of two; 6 and 10 are even and come
  // back exactly.
  EXPECT_EQ(a->Tree->Node(a->Tree->FindPath("f.txt")).Entry->Date, DosDateFromCivil(2001, 2, 3, 4, 5, 6));
  EXPECT_EQ(a->Tree->Node(a->Tree->FindPath("old.txt")).Entry->Date, DosDateFromCivil(2010, 5, 6, 7, 8, 10));
}

}  // namespace
