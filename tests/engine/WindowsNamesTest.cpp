// The names Windows treats specially, checked with its rules on every
// platform, so the table is tested where the tests run natively.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SafePath.h"

namespace vfs {
namespace {

struct TNameCase {
  std::string Name;
  std::string WindowsSays;  // part of the reason; empty when Windows takes the name
};

// The device rows show that the part before the first dot decides, whatever its letter case and
// with spaces at its end ignored: "Nul.tar.gz" and "PRN .log" are refused, while "COM10", "LPT"
// and "xcon" pass. In Latin-1, \xB9 and \xB3 are superscript digits, which Windows takes as port
// numbers too.
const TNameCase kNameCases[] = {
    {"CON", "keeps for a device"},
    {"con.txt", "keeps for a device"},
    {"Nul.tar.gz", "keeps for a device"},
    {"aux ", "keeps for a device"},
    {"PRN .log", "keeps for a device"},
    {"com1", "keeps for a device"},
    {"LPT9.dat", "keeps for a device"},
    {"COM\xB9", "keeps for a device"},
    {"lpt\xB3.txt", "keeps for a device"},
    {"COM0", ""},
    {"COM10", ""},
    {"LPT", ""},
    {"console.txt", ""},
    {"nul_", ""},
    {"xcon", ""},
    {"readme.txt:hidden", "as a stream"},
    {"C:", "as a stream"},
    {"a<b", "\"<\""},
    {"a>b", "\">\""},
    {"say\"hi\"", "\"\"\""},
    {"pipe|", "\"|\""},
    {"why?", "\"?\""},
    {"*.txt", "\"*\""},
    {"tab\there", "control character"},
    {"\x1F", "control character"},
    {"trailing.", "the name \"trailing.\", which ends in a dot that Windows drops"},
    {"trailing ", "the name \"trailing \", which ends in a space that Windows drops"},
    {"...", "ends in a dot"},
    {".hidden", ""},
    {" leading", ""},
    {"caf\xE9 menu.txt", ""},
    {"name.with.dots", ""},
};

TEST(WindowsNames, EachSpecialNameIsRefusedOnWindowsAndKeptOnPosix) {
  for (const auto& c : kNameCases) {
    const std::string windows = UnsafeNameReason(c.Name, TNameRules::Windows);
    // An empty expectation needs its own branch: find("") returns 0 whatever the string, so the
    // search below would pass even for a refused name.
    if (c.WindowsSays.empty()) {
      EXPECT_EQ(windows, "") << c.Name;
    } else {
      EXPECT_NE(windows.find(c.WindowsSays), std::string::npos) << c.Name << ": " << windows;
    }
    EXPECT_EQ(UnsafeNameReason(c.Name, TNameRules::Posix), "") << c.Name;
  }
}

TEST(WindowsNames, ThePosixRulesStillHoldUnderWindowsRules) {
  // The length 3 keeps the zero byte in the last name; built from the bare literal, the string
  // would end after "a" and be a valid name.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)})
    EXPECT_NE(UnsafeNameReason(name, TNameRules::Windows), "") << name;
}

TEST(WindowsNames, ADeviceNameAnywhereInAPathRefusesThePath) {
  struct TCase {
    std::string ArchivePath;
    bool Windows;
  } cases[] = {
      {"maps\\level1.map", true},
      {"maps\\con\\level1.map", false},
      {"maps\\aux.txt", false},
      {"sounds\\hit.wav:zone", false},
      {"data.\\x", false},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(HostRelativePath(c.ArchivePath, &reason, TNameRules::Windows).has_value(), c.Windows)
        << c.ArchivePath;
    // The reason must be filled exactly when the path is refused. The last case fails on its
    // directory "data.", not on its file name.
    EXPECT_EQ(reason.empty(), c.Windows) << c.ArchivePath;
    // Passing nullptr also covers a caller that wants no reason.
    EXPECT_TRUE(HostRelativePath(c.ArchivePath, nullptr, TNameRules::Posix).has_value()) << c.ArchivePath;
  }
}

}  // namespace
}  // namespace vfs
