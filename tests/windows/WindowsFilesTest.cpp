// The Windows file backend: locks that behave as the POSIX ones do, names
// beyond Windows-1252's ASCII on disk, and folders below a destination that
// are never followed through a link.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "Extraction.h"
#include "FileInterface.h"
#include "FolderHandle.h"
#include "HostPath.h"
#include "NameRequests.h"
#include "Requests.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"
#include "WideText.h"

using namespace vfs;
using namespace vfs::test;
namespace fs = std::filesystem;

namespace {

// Writes text to a fresh file of folder and gives it name, as extraction does.
void WriteAs(TFolderHandle& folder, const std::string& name, const std::string& text) {
  std::string temp;
  // The handle is a temporary that dies at the end of this statement, so the file is closed before
  // Rename gives it its final name.
  folder.NewTempFile(&temp)->WriteAt(0, text.data(), text.size());
  folder.Rename(temp, name);
}

// GoogleTest builds a new fixture for each test, so no test sees another's dir_. Handles held in a
// test body are locals and close before dir_ is destroyed.
class WindowsFiles : public ::testing::Test {
 protected:
  std::unique_ptr<TFileHandle> Open(const std::string& name, TOpenMode mode = TOpenMode::ReadWrite) {
    return HostFileSystem().Open(dir_ / name, mode);
  }
  TTempDir dir_;
};

TEST_F(WindowsFiles, LocksConflictBetweenHandlesAsOpenFileLocksDo) {
  WriteText(dir_ / "a.vfs", "archive bytes");
  auto first = Open("a.vfs");
  auto second = Open("a.vfs");
  // Both handles come from one process, so the lock has to belong to the open handle. A lock owned
  // by the process would let the two handles pass each other.
  ASSERT_TRUE(first->TryLock(TLockKind::Shared));
  EXPECT_TRUE(second->TryLock(TLockKind::Shared));
  EXPECT_FALSE(first->TryLock(TLockKind::Exclusive)) << "another handle reads";
  // The refused change keeps the shared lock: the other can't take it all.
  ASSERT_TRUE(second->TryLock(TLockKind::None));
  EXPECT_FALSE(second->TryLock(TLockKind::Exclusive));
  // With second at None, first is the sole holder and can go from shared to exclusive without
  // releasing in between.
  EXPECT_TRUE(first->TryLock(TLockKind::Exclusive));
  EXPECT_FALSE(second->TryLock(TLockKind::Shared));
  // The lock sits past the data: the other handle still reads and writes.
  char bytes[7] = {};
  // Windows enforces byte-range locks on reads and writes, so an exclusive lock covering bytes 0
  // to 6 would make both of these calls fail.
  EXPECT_EQ(second->ReadAt(0, bytes, 7), 7u);
  EXPECT_NO_THROW(second->WriteAt(0, "ARCHIVE", 7));
  ASSERT_TRUE(first->TryLock(TLockKind::Shared));
  EXPECT_TRUE(second->TryLock(TLockKind::Shared)) << "the downgrade let readers in";
  // second still holds its shared lock from the step above, so once first is closed nothing stands
  // against the upgrade.
  first.reset();
  EXPECT_TRUE(second->TryLock(TLockKind::Exclusive)) << "closing let the lock go";
}

TEST_F(WindowsFiles, PositionedReadsWritesLengthsAndStamps) {
  auto f = Open("b.bin", TOpenMode::CreateTruncate);
  // Writing past the end of an empty file extends it: offset 10 plus 3 bytes gives the length of
  // 13.
  f->WriteAt(10, "xyz", 3);
  EXPECT_EQ(f->Size(), 13u);
  char buffer[8] = {};
  // Only offsets 11 and 12 lie before the end at 13, so 2 of the 8 bytes asked for come back and
  // no error is raised.
  EXPECT_EQ(f->ReadAt(11, buffer, sizeof buffer), 2u) << "a short count at the end";
  EXPECT_EQ(std::string(buffer, 2), "yz");
  const TFileStamp before = f->Stamp();
  f->Reserve(1 << 20);
  EXPECT_EQ(f->Size(), 13u) << "reserving keeps the length";
  f->Truncate(4);
  EXPECT_EQ(f->Size(), 4u);
  EXPECT_NE(f->Stamp(), before);
  EXPECT_NO_THROW(f->Sync());
  EXPECT_THROW(HostFileSystem().Open(dir_ / "missing.vfs", TOpenMode::ReadOnly), EVFSIoError);
  // A directory with an archive's name exists on disk, yet opening it must fail just as a missing
  // file does. Kind is the call that tells the two apart.
  fs::create_directory(dir_.Path() / "folder.vfs");
  EXPECT_THROW(HostFileSystem().Open(dir_ / "folder.vfs", TOpenMode::ReadOnly), EVFSIoError);
  EXPECT_EQ(HostFileSystem().Kind(dir_ / "folder.vfs"), TDiskKind::Directory);
}

TEST_F(WindowsFiles, RenameReplacesAndNamesAreUtf16OnDisk) {
  const std::string name = "caf\xC3\xA9 \xE2\x82\xAC.ht";  // "café €.ht" in UTF-8
  const std::string path = dir_ / "new.ht";
  WriteText(path, "new");
  WriteText(dir_.Path().string() + "\\" + name, "old");
  HostFileSystem().Rename(path, dir_.Path().string() + "\\" + name);
  EXPECT_EQ(HostFileSystem().Kind(path), TDiskKind::Missing);
  // The expected name is spelled in UTF-16 here and looked up through std::filesystem, so a
  // backend that misconverted names the same way in every call would still be caught.
  const fs::path wide = dir_.Path() / fs::path(L"caf\u00E9 \u20AC.ht");
  ASSERT_TRUE(fs::exists(wide));
  EXPECT_EQ(fs::file_size(wide), 3u);
  EXPECT_TRUE(HostFileSystem().Remove(Utf8Of(wide)));
  EXPECT_FALSE(fs::exists(wide));
  EXPECT_TRUE(HostFileSystem().Remove(Utf8Of(wide))) << "gone counts as removed";
}

TEST_F(WindowsFiles, StoredNamesComeOutInUtf16AndNoneBecomesADevice) {
  CreateArchive(dir_ / "n.vfs");
  auto a = OpenArchive(dir_ / "n.vfs");
  const fs::path source = dir_.Path() / "in" / fs::path(L"men\u00FC \u2018final\u2019.txt");
  WriteText(Utf8Of(source), "menu");
  ASSERT_TRUE(AddSources(*a, "", {Utf8Of(source)}).Ok());
  // The literal is split because a hex escape takes in every hex digit after it: unsplit, \x91
  // would swallow the f of "final". Bytes FC, 91 and 92 are U+00FC, U+2018 and U+2019 in the
  // source name.
  const uint32_t node = a->Tree->FindPath("men\xFC \x91" "final\x92.txt");
  ASSERT_NE(node, NotFound) << "stored in Windows-1252";
  // Windows reserves CON even with an extension, and a colon in a file name selects an alternate
  // data stream. Both renames are refused, so the node is still extracted under its first name
  // below.
  EXPECT_FALSE(RenameNode(*a, node, "con.txt").Ok());
  EXPECT_FALSE(RenameNode(*a, node, "menu.txt:zone").Ok());
  TExtractOutcome out = ExtractEntries(*a, EveryEntry(*a), dir_ / "out");
  EXPECT_TRUE(out.Complete());
  EXPECT_EQ(ReadBytes(Utf8Of(dir_.Path() / "out" / source.filename())), ReadBytes(Utf8Of(source)));
}

TEST_F(WindowsFiles, PathsPastMaxPathAreMadeReadAndReplaced) {
  auto folder = HostFileSystem().OpenFolder(dir_ / "deep");
  std::string path = dir_ / "deep";
  // Each name has 30 characters, 31 with its separator, so a start of 60 passes 400 after 11
  // rounds. The whole path outgrows MAX_PATH (260) while each component stays well within the file
  // system's limit.
  while (path.size() < 400) {
    const std::string name = "folder-of-thirty-characters-" + std::to_string(path.size() % 10) + "x";
    // The assignment drops the parent's handle, so the folder returned must stay usable without
    // it.
    folder = folder->Folder(name);
    path += "\\" + name;
  }
  WriteAs(*folder, "level.map", "deep");
  const std::string file = path + "\\level.map";
  const std::wstring system = SystemPath(file);
  EXPECT_EQ(system.rfind(L"\\\\?\\", 0), 0u);
  EXPECT_EQ(system.find(L'/'), std::wstring::npos);
  EXPECT_EQ(SystemPath("maps/level.map"), L"maps/level.map") << "short paths stay as they are";
  char bytes[4] = {};
  EXPECT_EQ(HostFileSystem().Open(file, TOpenMode::ReadOnly)->ReadAt(0, bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), "deep");
  HostFileSystem().Rename(file, path + "\\renamed.map");
  EXPECT_EQ(HostFileSystem().Kind(path + "\\renamed.map"), TDiskKind::File);
  EXPECT_TRUE(HostFileSystem().Remove(path + "\\renamed.map"));
  EXPECT_EQ(HostFileSystem().Kind(path + "\\renamed.map"), TDiskKind::Missing);
}

TEST_F(WindowsFiles, AFileTakesItsNameOnlyWhenRenamedAndAFolderIsNeverReplaced) {
  auto folder = HostFileSystem().OpenFolder(dir_ / "dest");
  WriteText(dir_ / "dest\\kept.txt", "old");
  std::string temp;
  auto file = folder->NewTempFile(&temp);
  file->WriteAt(0, "new", 3);
  // The handle is closed first, and the old content is checked before Rename: finished data under
  // a temporary name must not touch kept.txt.
  file.reset();
  EXPECT_EQ(ReadBytes(dir_ / "dest\\kept.txt"), std::vector<uint8_t>({'o', 'l', 'd'}));
  folder->Rename(temp, "kept.txt");
  EXPECT_EQ(ReadBytes(dir_ / "dest\\kept.txt"), std::vector<uint8_t>({'n', 'e', 'w'}));
  EXPECT_FALSE(fs::exists(dir_.Path() / "dest" / temp));

  fs::create_directories(dir_.Path() / "dest" / "sub");
  // NewTempFile overwrites temp with the new file's name; the empty file is closed at once.
  folder->NewTempFile(&temp).reset();
  EXPECT_THROW(folder->Rename(temp, "sub"), EVFSError);
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "dest" / "sub"));
  // A refused rename leaves the temporary file in place under its own name, so the caller has to
  // remove it.
  EXPECT_TRUE(folder->RemoveFile(temp));
  EXPECT_FALSE(fs::exists(dir_.Path() / "dest" / temp));
}

// A junction or directory link planted in the destination is refused, not
// followed; where none can be made the case is skipped.
TEST_F(WindowsFiles, LinksBelowTheDestinationAreNeverFollowed) {
  fs::create_directories(dir_.Path() / "dest");
  fs::create_directories(dir_.Path() / "outside");
  const std::wstring link = WideFromUtf8(dir_ / "dest\\maps");
  const std::wstring target = WideFromUtf8(dir_ / "outside");
  // The result is not tested here, since the attribute query below decides whether a link was
  // really made.
  CreateSymbolicLinkW(link.c_str(), target.c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Wine answers yes and makes nothing; windows-check.sh plants a link there.
  if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no directory links here";
  auto dest = HostFileSystem().OpenFolder(dir_ / "dest");
  EXPECT_THROW(dest->Folder("maps"), EVFSError);
  WriteText(dir_ / "outside\\target.txt", "keep");
  const std::wstring fileLink = WideFromUtf8(dir_ / "dest\\readme.txt");
  // File links are tried separately, and these checks are passed over if the link can't be
  // created.
  if (CreateSymbolicLinkW(fileLink.c_str(), WideFromUtf8(dir_ / "outside\\target.txt").c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    // The rename must replace the link itself. Writing through it would change target.txt, which
    // has to keep its text.
    WriteAs(*dest, "readme.txt", "new");
    EXPECT_EQ(ReadBytes(dir_ / "outside\\target.txt"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(ReadBytes(dir_ / "dest\\readme.txt"), std::vector<uint8_t>({'n', 'e', 'w'}));
  }
  EXPECT_FALSE(fs::exists(dir_.Path() / "outside" / "level1.map"));
}

}  // namespace
