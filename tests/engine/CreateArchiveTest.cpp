// Creating a new archive: what is refused (leaving the disk as it was), and
// replacing an existing archive under its lock, with its interrupted change,
// its hash list and an open handle on it dealt with.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "CreateArchive.h"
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

// Each test starts from a locked-down setup: a temporary folder holding a small archive, old.vfs,
// with one file in it, and a short lock wait. The tests then ask for a new archive and judge the
// outcome from outside, by comparing the folder's names and bytes before and after, or by opening
// the result again. FreshBytes supplies the image a replacement must equal, made where no earlier
// archive could influence it.
class CreateArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedWait_ = TVFSFile::LockWaitMs;
    // The lock wait is a static shared by the whole process, so the old value is kept for
    // TearDown. At 100 ms, the test that meets a held lock fails quickly.
    TVFSFile::LockWaitMs = 100;
    old_ = dir_ / "old.vfs";
    CreateArchive(old_, TGeometry{512, 100, 4, "old"});
    auto a = OpenArchive(old_);
    ASSERT_TRUE(AddSources(*a, "", {Source("one.txt", CompressibleBytes(3000, 1))}).Ok());
  }
  void TearDown() override { TVFSFile::LockWaitMs = savedWait_; }

  // Writes a host file into the test folder and returns its path, so the call can stand inside an
  // AddSources list. The file stays there, which is why one.txt turns up in later folder listings.
  std::string Source(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string p = dir_ / name;
    WriteBytes(p, bytes);
    return p;
  }
  // Everything in the folder, by name.
  std::map<std::string, std::vector<uint8_t>> Folder() {
    std::map<std::string, std::vector<uint8_t>> files;
    // Not recursive: a subfolder appears as a name with empty contents, so its creation or removal
    // is noticed but changes inside it are not.
    for (const auto& e : fs::directory_iterator(dir_.Path()))
      files[e.path().filename().string()] = e.is_regular_file() ? ReadBytes(e.path().string()) : std::vector<uint8_t>{};
    return files;
  }
  // The bytes an archive of this geometry gets where nothing was before.
  std::vector<uint8_t> FreshBytes(const TNewArchive& wanted) {
    // A subfolder, deleted again before returning, keeps this image out of the listings the tests
    // compare.
    const std::string elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    const std::string path = elsewhere + "/fresh.vfs";
    fs::remove(path);
    CreateArchive(path, wanted, HostFileSystem());
    auto bytes = ReadBytes(path);
    fs::remove_all(elsewhere);
    return bytes;
  }

  TTempDir dir_;
  std::string old_;
  int savedWait_ = 0;
};

// Every case differs from an acceptable request in one respect. 65536 clusters of 65536 bytes make
// 2^32, above the 2147483647 the message names; 256 characters is one over the id's limit. The
// folder case sets the last field, Force, to show that it permits replacing a file but not a
// folder.
TEST_F(CreateArchiveTest, RefusalsLeaveTheDiskAsItWas) {
  fs::create_directory(dir_ / "folder.vfs");
  struct TCase {
    const char* what;
    std::string path;
    TNewArchive wanted;
    const char* says;
  } cases[] = {
      {"no clusters", dir_ / "new.vfs", {512, 0, 4, "", false}, "the number of clusters must be at least 1"},
      {"too large", dir_ / "new.vfs", {65536, 65536, 4, "", false}, "2147483647"},
      {"an id with no Windows-1252 form", dir_ / "new.vfs", {512, 10, 4, "\xE6\x97\xA5", false}, "no Windows-1252 form"},
      {"an id too long", dir_ / "new.vfs", {512, 10, 4, std::string(256, 'i'), false}, "at most 255 characters"},
      {"an existing file without Force", old_, {512, 10, 4, "", false}, "exists already"},
      {"a folder", dir_ / "folder.vfs", {512, 10, 4, "", true}, "is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, so a leftover is blamed on the case that made it.
    const auto before = Folder();
    try {
      CreateArchive(c.path, c.wanted, HostFileSystem());
      ADD_FAILURE() << "created";
    } catch (const EVFSError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      // rfind with position 0 matches only at the start, so the message must begin with the path.
      EXPECT_EQ(std::string(e.what()).rfind(c.path, 0), 0u) << "the message names the path: " << e.what();
    }
    EXPECT_EQ(Folder(), before);
  }
  // The id is stored as typed, in Windows-1252.
  CreateArchive(dir_ / "accented.vfs", {512, 10, 4, "caf\xC3\xA9", false}, HostFileSystem());
  // The explicit length 5 keeps the zero in the expected string. It proves that the two UTF-8
  // bytes C3 A9 became the single byte E9, with the id ending right after it.
  EXPECT_EQ(OpenArchive(dir_ / "accented.vfs", TAccess::ReadOnly)->Header.IDString.substr(0, 5),
            std::string("caf\xE9\0", 5));
}

TEST_F(CreateArchiveTest, ALockedArchiveIsNotReplaced) {
  auto holder = OpenArchive(old_);
  holder->HoldLock(TLockKind::Shared);  // as a reader does while it reads
  // Confirms the lock is really held; Force is set below, so the lock is the one reason left to
  // refuse.
  ASSERT_EQ(holder->LockHeld(), TLockKind::Shared);
  const auto before = Folder();
  try {
    CreateArchive(old_, {512, 10, 4, "", true}, HostFileSystem());
    ADD_FAILURE() << "replaced";
  } catch (const EVFSError& e) {
    EXPECT_NE(std::string(e.what()).find(old_ + " is locked"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Folder(), before) << "no temporary file is left either";
}

TEST_F(CreateArchiveTest, ReplacingPlaysTheOldJournalBackAndTakesTheHashListAway) {
  const TNewArchive wanted{512, 50, 2, "fresh", true};
  // Made before the journal exists, from the same geometry and id, so the two archives can be
  // compared byte for byte.
  const auto fresh = FreshBytes(wanted);
  // An interrupted change of the old archive: played into the new one, its
  // old bytes and length would wreck it.
  {
    TJournalWriter journal(HostFileSystem(), old_, 400, ReadHashListState(HostFileSystem(), HashFileNameOf(old_)));
    const std::vector<uint8_t> junk(64, 0xAB);
    // With a 308-byte header, these 64 bytes would cover the first 8 cluster rows of 8 bytes each.
    // The new tables end at 308 + 50 * 8 + 2 * 88 = 884, so a length of 400 would cut them off
    // too.
    journal.Append(308, junk.data(), junk.size());
    journal.Sync();
  }
  // Without a hash list here, the check that it is gone afterwards would prove nothing.
  ASSERT_TRUE(fs::exists(HashFileNameOf(old_)));
  CreateArchive(old_, wanted, HostFileSystem());
  EXPECT_EQ(ReadBytes(old_), fresh);
  EXPECT_FALSE(fs::exists(JournalPathOf(old_)));
  EXPECT_FALSE(fs::exists(HashFileNameOf(old_)));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.Path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"old.vfs", "one.txt"})) << "a temporary file is left";
  auto a = OpenArchive(old_);
  EXPECT_EQ(a->Tree->Count(), 0u);
  // Compared again after opening, because anything left over from the old archive could still take
  // effect at that point.
  EXPECT_EQ(ReadBytes(old_), fresh) << "opening changed it";
}

TEST_F(CreateArchiveTest, AnArchiveHeldOpenFollowsTheNewFileAndWritesIntoIt) {
  // As the window holds it between requests.
  TVFSFile window;
  window.Open(old_, true);
  // Gives up the lock but keeps the archive open; a lock still held would make the replacement
  // below fail.
  window.HoldLock(TLockKind::None);
  EXPECT_FALSE(window.ChangedOnDisk());
  CreateArchive(old_, {512, 50, 2, "fresh", true}, HostFileSystem());
  EXPECT_TRUE(window.ChangedOnDisk());
  // Taking the lock again is what refreshes the session: true means the tables were reread, so the
  // tree and header checked next belong to the new file.
  ASSERT_TRUE(window.HoldLock(TLockKind::Exclusive)) << "the tables were not read again";
  EXPECT_EQ(window.Tree->FindPath("one.txt"), NotFound);
  EXPECT_EQ(window.Header.Num_Clusters, 50u);
  ASSERT_TRUE(AddSources(window, "", {Source("two.txt", CompressibleBytes(900, 2))}).Ok());
  // Closed first, then opened by path, so the contents checked come from the file now under that
  // name and not from the old handle.
  window.Close();
  auto a = OpenArchive(old_, TAccess::ReadOnly);
  EXPECT_EQ(a->Header.Num_Clusters, 50u);
  EXPECT_EQ(StoredContents(*a, "two.txt"), CompressibleBytes(900, 2)) << "the change went to the old file";
  EXPECT_EQ(a->Tree->FindPath("one.txt"), NotFound);
}

}  // namespace
