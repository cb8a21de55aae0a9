// Names at the disk boundary: stored names are Windows-1252, the host's are
// UTF-8; and extraction never writes outside the chosen folder, whatever
// names an archive holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Codepage1252.h"
#include "RawArchive.h"
#include "SafePath.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;
namespace fs = std::filesystem;

TEST(Cp1252, ConvertsToUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.txt", "plain.txt"},
      {"\x80", "\xE2\x82\xAC"},      // euro sign
      {"\x8A", "\xC5\xA0"},          // S caron
      {"\x9F", "\xC5\xB8"},          // Y diaeresis
      {"\x81", "\xC2\x81"},          // undefined in the code page: the C1 control
      {"\xA0", "\xC2\xA0"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\xFF", "\xC3\xBF"},
      {"", ""},
  };
  // Each pair is checked both ways, so the two conversions must be exact inverses, even for 0x81,
  // which goes out as C2 81 and comes back as the single byte.
  for (const auto& [cp, utf8] : cases) {
    EXPECT_EQ(Cp1252ToUtf8(cp), utf8);
    EXPECT_EQ(Utf8ToCp1252(utf8), cp);
  }
}

TEST(Cp1252, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  // Starts at 1, so a NUL byte isn't covered here. The counter is an int because an 8-bit one
  // could never reach 256 and end the loop.
  for (int b = 1; b < 256; ++b) all += char(b);
  auto back = Utf8ToCp1252(Cp1252ToUtf8(all));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

TEST(Cp1252, TextWithoutAWindows1252FormIsRefused) {
  // Literals such as "a\xC0\xAF" "b" are split because b is a hex digit: unsplit, the \x escape
  // would swallow it.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
      {"A macron", "\xC4\x80"},
      {"an emoji", "\xF0\x9F\x98\x80"},
      {"a lone lead byte", "caf\xC3"},
      {"a bad continuation", "\xC3("},
      {"a truncated sequence", "\xE2\x82"},
      {"a stray continuation byte", "\x80"},
      {"a surrogate", "\xED\xA0\x80"},
      {"an overlong slash", "a\xC0\xAF" "b"},
      {"an overlong backslash", "a\xC1\x9C" "b"},
      {"an overlong dot in three bytes", "\xE0\x80\xAE"},
      {"an overlong NUL", "\xC0\x80"},
      {"a code point past U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const auto& [what, utf8] : cases) EXPECT_FALSE(Utf8ToCp1252(utf8)) << what;
}

TEST(Cp1252, OnlyAsciiLettersFold) {
  EXPECT_EQ(AsciiLower("ABC xyz \xC4\xD6\xDC [Z]"), "abc xyz \xC4\xD6\xDC [z]");
  EXPECT_TRUE(SameNameAscii("README.Txt", "readme.TXT"));
  // 0xC4 and 0xE4 differ by 0x20, just as A and a do, yet must stay different names.
  EXPECT_FALSE(SameNameAscii("\xC4rger", "\xE4rger"));
  EXPECT_FALSE(SameNameAscii("a", "a "));
  // 0x40 and 0x60 are also 0x20 apart, so a fold that sets that bit without checking for a letter
  // would fail here.
  EXPECT_FALSE(SameNameAscii("@", "`"));  // neighbours of A and a
}

TEST(Cp1252, UserPathsTakeEitherSeparator) {
  std::string reason;
  EXPECT_EQ(ArchivePathFromUser("data/maps\\a.txt", &reason), "data\\maps\\a.txt");
  // Leading, doubled and trailing separators drop out, leaving two parts joined by one backslash.
  EXPECT_EQ(ArchivePathFromUser("/caf\xC3\xA9//x/", &reason), "caf\xE9\\x");
  EXPECT_EQ(ArchivePathFromUser("", &reason), "");
  // Cleared so that the text searched for below can only come from the refused call.
  reason.clear();
  EXPECT_FALSE(ArchivePathFromUser("ok/\xE6\x97\xA5/x", &reason));
  EXPECT_NE(reason.find("\xE6\x97\xA5"), std::string::npos) << reason;
  // Decoded without an overlong check, C1 9C gives 0x5C, a backslash, which would split one name
  // into two parts.
  EXPECT_FALSE(ArchivePathFromUser("a\xC1\x9C" "b", &reason)) << "an overlong backslash inside a name";
}

TEST(SafePath, ArchivePathsMapOntoRelativeHostPaths) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a.txt", "a.txt"},
      {"data\\maps\\a.txt", "data/maps/a.txt"},
      {"caf\xE9\\\x80.txt", "caf\xC3\xA9/\xE2\x82\xAC.txt"},
      {"...", "..."},
      {"1:x", "1:x"},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"a\\.\\b", std::nullopt},
      {"", std::nullopt},
      {"a\\", std::nullopt},
      {"a\\\\b", std::nullopt},
      {"\\a", std::nullopt},
      {"C:\\x", std::nullopt},
      {"z:", std::nullopt},
      {"c:evil", std::nullopt},
      {"a/b", std::nullopt},
      {"d\\..\\..\\x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  // "1:x" passes while "z:" and "c:evil" don't: only a letter before the colon makes a drive. The
  // rules are passed in, so the result doesn't depend on the host running the test.
  for (const auto& [path, host] : cases) {
    std::string reason;
    auto got = HostRelativePath(path, &reason, TNameRules::Posix);
    EXPECT_EQ(got, host) << path;
    if (!host) {
      EXPECT_FALSE(reason.empty()) << path;
    }
  }
}

TEST(SafePath, ExtractionSkipsUnsafeNamesByNameAndWritesTheRest) {
  TTempDir dir;
  TRawArchive raw;
  raw.ClusterSize = 64;
  raw.NumClusters = 64;
  raw.RootRows = 16;
  uint32_t cluster = 1;
  // Every file takes one cluster, the next free one; the longest contents here are well under 64
  // bytes.
  auto file = [&](const std::string& name) {
    uint32_t n = cluster++;
    return raw.Put(name, {n}, Bytes("contents of " + name));
  };
  const std::vector<std::string> rootNames = {"ok.txt", "..", ".", "a/b", "C:", "c:evil",
                                              "\\abs", "caf\xE9.txt", "/etc"};
  uint32_t slot = 0;
  for (const auto& name : rootNames) raw.SetRoot(slot++, file(name));
  // Built before the directory is stored: the nine root files use clusters 1 to 9 and these five
  // 10 to 14, so the directory's own chain starts at 15.
  std::vector<TRawEntry> children = {file(""), file(".."), file("x\\..\\..\\escape"),
                                     file("fine.txt"), file("sub/../../x")};
  raw.SetRoot(slot++, raw.PutDir("d", {cluster, cluster + 1, cluster + 2, cluster + 3, cluster + 4,
                                       cluster + 5, cluster + 6},
                                 children));
  raw.Write(dir / "a.vfs");

  auto a = OpenArchive(dir / "a.vfs");
  // The odd names don't count as damage on opening, so the refusals below come from the extraction
  // itself.
  ASSERT_TRUE(a->Damage().empty());
  const std::string dest = dir / "dest";
  std::set<std::string> refused;
  for (uint32_t i = 0; i < a->Tree->Count(); ++i) {
    const TTreeFileInfo& n = a->Tree->Node(i);
    if (!n.IsLive() || !HasAttr(n.Entry->Attribs, vfaFile)) continue;
    // Caught per file, so one refused name doesn't keep the rest from being written.
    try {
      a->ExtractFile(i, dest);
    } catch (const EVFSError& e) {
      // rfind with position 0 matches only at the start, so the message must open with the refused
      // path.
      EXPECT_EQ(std::string(e.what()).rfind("\"" + ShownArchivePath(n.Path) + "\" was not extracted", 0), 0u)
          << e.what();
      refused.insert(n.Path);
    }
  }
  // "d\\" is the child with the empty name.
  EXPECT_EQ(refused, (std::set<std::string>{"..", ".", "a/b", "C:", "c:evil", "\\abs", "/etc",
                                            "d\\", "d\\..", "d\\x\\..\\..\\escape",
                                            "d\\sub/../../x"}));

  // Every file written lies below dest, and only the safe ones are there.
  std::set<std::string> written;
  // Walks the parent of dest, so a file that climbed one level out would show up too; that is also
  // why a.vfs is listed.
  for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
    if (e.is_regular_file()) written.insert(fs::relative(e.path(), dir.Path()).generic_string());
  EXPECT_EQ(written, (std::set<std::string>{"a.vfs", "dest/ok.txt", "dest/caf\xC3\xA9.txt",
                                            "dest/d/fine.txt"}));
  // Only the name is converted to UTF-8; the contents keep their single 0xE9 byte.
  EXPECT_EQ(ReadBytes(dest + "/caf\xC3\xA9.txt"), Bytes("contents of caf\xE9.txt"));
  EXPECT_EQ(ReadBytes(dest + "/d/fine.txt"), Bytes("contents of fine.txt"));
}
