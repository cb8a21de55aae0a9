// The texts shown for archive values: the 20-line information report, byte
// counts with units, entry kind labels, display names and version numbers.
#include <gtest/gtest.h>

#include <cstdio>

#include "ExpectedReport.h"
#include "InfoReport.h"
#include "RawArchive.h"
#include "SpaceMap.h"
#include "TestArchive.h"
#include "TextFormat.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;

namespace {

// Opens the archive and works out its space figures on each call, so the report reflects the file
// as it lies on disk. The separator is the decimal mark of the Version line.
std::vector<std::string> ReportOf(const std::string& path, char separator = '.') {
  auto a = OpenArchive(path);
  return ArchiveInfoLines(*a, WorkOutSpaceFigures(*a), separator);
}

}  // namespace

TEST(InfoReport, DefaultArchiveGivesTheTwentyLines) {
  TTempDir dir;
  CreateArchive(dir / "a.vfs", {.IdString = "Test Archive"});
  auto file = ReadBytes(dir / "a.vfs");
  // The digest is computed from the bytes just written, so the expectation holds whatever header
  // the defaults produce. Its 16 bytes become 32 hex digits.
  EXPECT_EQ(ReportOf(dir / "a.vfs"),
            ExpectedReport({.Digest = Hex(HeaderDigest(file).data(), 16), .IdString = "Test Archive"}));
}

TEST(InfoReport, HeaderValuesAreShownAsStored) {
  TTempDir dir;
  TRawArchive raw;
  // 1.1 has no exact single-precision form. The stored value is 1.10000002384185791..., which 15
  // significant digits show as 1,10000002384186 with the comma chosen below.
  raw.Version = 1.1f;
  // Sizes below zero are kept here to show that these two fields print signed, while 0xFFFFFFFF in
  // the window field prints as 4294967295.
  raw.RootDirSize = -5;
  raw.MaxFilenameLength = -1;
  raw.CompressWindow = 0xFFFFFFFFu;
  // Multiples of 0x11 give the bytes 00, 11, 22 up to FF, so a swapped byte or nibble order or a
  // lost leading zero would show.
  for (int i = 0; i < 16; ++i) raw.MD5[size_t(i)] = uint8_t(i * 0x11);
  // Longer than the report can show: only 65 of the 100 characters are expected back.
  raw.IDString = std::string(100, 'i');
  raw.ActNumClusters = 4000000000u;
  raw.Write(dir / "a.vfs");
  auto lines = ReportOf(dir / "a.vfs", ',');
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[1], "Version\t\t\t: 1,10000002384186");
  EXPECT_EQ(lines[5], "Root_Dir_Size\t\t: -5");
  EXPECT_EQ(lines[6], "Max_Filename_Length\t: -1");
  EXPECT_EQ(lines[7], "Compress_Window\t\t: 4294967295");
  EXPECT_EQ(lines[8], "MD5Sum\t\t\t: 00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(lines[10], "IDString\t\t\t: " + std::string(65, 'i'));
  EXPECT_EQ(lines[11], "Act_Num_Clusters\t\t: 4000000000");
}

TEST(InfoReport, EmptyIdStringAndClearedDigest) {
  TTempDir dir;
  TRawArchive raw;
  // The text after the NUL is there to prove that the shown string ends at the first NUL, not at
  // the end of the field.
  raw.IDString = std::string(1, '\0') + "after the NUL";
  raw.Write(dir / "a.vfs");
  auto lines = ReportOf(dir / "a.vfs");
  EXPECT_EQ(lines[8], "MD5Sum\t\t\t: " + std::string(32, '0'));
  EXPECT_EQ(lines[10], "IDString\t\t\t: ");
}

TEST(TextFormat, VersionInGeneralFormWithAtLeastOneDecimal) {
  // Up to 15 significant digits appear without trailing zeros, and a whole number still gets one
  // decimal: 1.0f would shorten to 1 and is shown as 1.0.
  const std::vector<std::tuple<float, char, std::string>> cases = {
      {1.0f, '.', "1.0"},   {1.5f, '.', "1.5"},  {1.1f, '.', "1.10000002384186"},
      {2.0f, '.', "2.0"},   {0.0f, '.', "0.0"},  {0.5f, '.', "0.5"},
      {1.0f, ',', "1,0"},   {1.5f, ',', "1,5"},  {-1.0f, '.', "-1.0"},
      {100.0f, '.', "100.0"}, {0.1f, '.', "0.100000001490116"},
  };
  for (const auto& [value, separator, text] : cases)
    EXPECT_EQ(FormatVersion(value, separator), text) << value;
}

TEST(TextFormat, FormatSizePicksTheUnitBeforeRounding) {
  // The unit comes from the unrounded count: 1048575 is below 2^20, so it stays in KB although
  // 1023.999 rounds to 1024. Two decimals follow unless they are 00: 1034 / 1024 = 1.0098 gives
  // 1.01.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 Bytes"},
      {1, "1 Bytes"},
      {1000, "1000 Bytes"},
      {1023, "1023 Bytes"},
      {1024, "1 KB"},
      {1029, "1 KB"},  // 1.0048...: the decimals round to 00 and are dropped
      {1034, "1.01 KB"},
      {1100, "1.07 KB"},
      {1536, "1.50 KB"},
      {2048, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1 MB"},
      {123456789, "117.74 MB"},
      {1073741823, "1 GB"},  // single precision rounds it up to 2^30
      {4294967295u, "4 GB"},
      {5000000000ull, "4.66 GB"},
      {1ull << 40, "1 TB"},
      {1ull << 50, "1024 TB"},  // no unit above TB
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatSize(bytes), text) << bytes;
  EXPECT_EQ(FormatSize(1536, ','), "1,50 KB");
  EXPECT_EQ(FormatSize(2048, ','), "2 KB");
}

TEST(TextFormat, EntryKindLabelAndPluralSuffix) {
  // The file bit decides alone between file and directory, even when the directory bit is set too.
  // The compressed bit matters only beside the file bit.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {vfaFile, "UnComp File"},
      {vfaFile | vfaCompressed, "Comp File"},
      {vfaDirectory, "Dir"},
      {0, "Dir"},
      {vfaCompressed, "Dir"},
      {vfaDirectory | vfaCompressed, "Dir"},
      {vfaFile | vfaDirectory, "UnComp File"},
      {0xFFFFFFFFu, "Comp File"},
  };
  for (const auto& [attribs, text] : cases) EXPECT_EQ(EntryKindLabel(attribs), text) << attribs;
  EXPECT_EQ(PluralSuffix(0), "s");
  EXPECT_EQ(PluralSuffix(1), "");
  EXPECT_EQ(PluralSuffix(2), "s");
}

TEST(TextFormat, DisplayNameDropsTheExtensionAndCapitalisesAscii) {
  // The name is cut at its last dot, so archive.tar.gz keeps .tar and .cfg leaves nothing. A first
  // character outside a to z stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"readme.txt", "Readme"},
      {".cfg", ""},
      {"archive.tar.gz", "Archive.tar"},
      {"noext", "Noext"},
      {"name.", "Name"},
      {"Already.Up", "Already"},
      {"1st.dat", "1st"},
      {"\xE9t\xE9.txt", "\xE9t\xE9"},  // only a to z are raised
      {"", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(DisplayName(name), text) << name;
}
