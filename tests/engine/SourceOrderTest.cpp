// Reproducible archives: a folder is stored in one fixed order whatever
// order the host lists it in, and SOURCE_DATE_EPOCH or a chosen day stamps
// every change, so the same folder makes the same bytes anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "HashFile.h"
#include "SourceWalk.h"
#include "TestArchive.h"
#include "VfsTypes.h"
#include "corvanta/Requests.h"
#include "corvanta/Text.h"

namespace vfs::test {
namespace {

// The host's files, listed in an order of the test's choosing.
class TListingOrder : public TFileSystem {
 public:
  enum class TOrder { Sorted, Reversed, Shuffled };
  explicit TListingOrder(TOrder order) : order_(order) {}
  std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) override {
    return HostFileSystem().Open(path, mode);
  }
  bool Remove(const std::string& path) override { return HostFileSystem().Remove(path); }
  TDiskKind Kind(const std::string& path) override { return HostFileSystem().Kind(path); }
  // Sorting first makes the starting point independent of the host, so each order is the same on
  // every machine. The entries themselves are untouched; only their sequence differs.
  std::vector<TListedEntry> List(const std::string& folder) override {
    std::vector<TListedEntry> entries = HostFileSystem().List(folder);
    std::sort(entries.begin(), entries.end(),
              [](const TListedEntry& a, const TListedEntry& b) { return SourceNameBefore(a.Name, b.Name); });
    if (order_ == TOrder::Reversed) std::reverse(entries.begin(), entries.end());
    // Moves the first two entries to the end. Without the size check a list of one entry would be
    // rotated about a point past its end.
    if (order_ == TOrder::Shuffled && entries.size() > 2) std::rotate(entries.begin(), entries.begin() + 2, entries.end());
    return entries;
  }

 private:
  TOrder order_;
};

class SourceOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names mix upper and lower case, digits, an underscore, a non-ASCII letter and two
    // subfolders, so that each sorting rule has a pair that depends on it.
    for (const char* name : {"b.txt", "A.txt", "a.txt", "_x.bin", "Zeta/inner.txt", "zeta2/y.txt", "\xc3\xa9t\xc3\xa9.txt",
                             "10.dat", "9.dat"})
      WriteText(dir / (std::string("src/") + name), std::string("bytes of ") + name);
  }
  void TearDown() override {
    // The environment variable and the fixed date belong to the whole process; left set, they
    // would stamp the archives of later tests.
    unsetenv("SOURCE_DATE_EPOCH");
    SetFixedDate(0);
  }

  std::vector<uint8_t> Made(const std::string& name, TListingOrder::TOrder order) {
    const std::string path = dir / name;
    CreateArchive(path);
    // Declared before the archive and so destroyed after it, because the options hold only a
    // pointer to it.
    TListingOrder fs(order);
    corvanta::OpenOptions options;
    options.FileSystem = &fs;
    auto a = corvanta::Archive::Open(path, corvanta::Access::Change, options);
    EXPECT_TRUE(corvanta::Add(*a, "", {dir / "src"}).Ok());
    // The archive is let go before the file is read, so the bytes returned are those of a closed
    // archive.
    a.reset();
    return ReadBytes(path);
  }

  TTempDir dir;
};

TEST_F(SourceOrderTest, TheHostsListingOrderNeverChangesTheBytes) {
  const std::vector<uint8_t> sorted = Made("sorted.vfs", TListingOrder::TOrder::Sorted);
  EXPECT_EQ(Made("reversed.vfs", TListingOrder::TOrder::Reversed), sorted);
  EXPECT_EQ(Made("shuffled.vfs", TListingOrder::TOrder::Shuffled), sorted);
  // The hash file written beside the archive must not depend on the listing order either.
  EXPECT_EQ(ReadBytes(HashFileNameOf(dir / "reversed.vfs")), ReadBytes(HashFileNameOf(dir / "sorted.vfs")));
}

TEST_F(SourceOrderTest, AListingInTheFixedOrderStoresWhatNamingEachFileInThatOrderStores) {
  // What the engine stored before the order was fixed, for a host that
  // happened to list in it: the same as the files named one by one.
  const std::vector<uint8_t> walked = Made("walked.vfs", TListingOrder::TOrder::Sorted);
  const std::string named = dir / "named.vfs";
  CreateArchive(named);
  auto a = corvanta::Archive::Open(named, corvanta::Access::Change);
  // The folder is made by hand because the items below are named one at a time, so no source named
  // src is added that would bring it along.
  corvanta::MakeFolders(*a, {"src"});
  TSourceWalk walk(HostFileSystem(), dir / "src");
  std::vector<std::string> top;
  // Takes the direct children only; Zeta and zeta2 are passed as folders and bring their own
  // files.
  for (const TSourceNode& item : walk.Root().Children) top.push_back(item.Path);
  ASSERT_TRUE(corvanta::Add(*a, "src", top).Ok());
  a.reset();
  EXPECT_EQ(ReadBytes(named), walked);
}

TEST_F(SourceOrderTest, NamesSortByTheirCodePageBytesWithoutCaseThenByTheirRawBytes) {
  TSourceWalk walk(HostFileSystem(), dir / "src");
  std::vector<std::string> names;
  for (const TSourceNode& item : walk.Root().Children) names.push_back(item.Path.substr(item.Path.rfind('/') + 1));
  // Bytes are compared, not numbers, so 10.dat precedes 9.dat. The underscore (0x5F) follows Z
  // (0x5A) but would precede z (0x7A), so its place after zeta2 shows that case is folded upwards.
  // A.txt and a.txt tie without case, and 0x41 before 0x61 settles it.
  const std::vector<std::string> expected = {"10.dat", "9.dat", "A.txt", "a.txt", "b.txt", "Zeta", "zeta2", "_x.bin",
                                             "\xc3\xa9t\xc3\xa9.txt"};
  EXPECT_EQ(names, expected);
  // Not the same nine as above: seven files lie at the top and one in each of the two folders,
  // while the list of names counts the folders themselves.
  EXPECT_EQ(walk.FileCount(), 9u);
}

TEST_F(SourceOrderTest, SourceDateEpochAndAChosenDayStampEveryChange) {
  struct TCase {
    const char* Epoch;
    int Year, Month, Day;  // the chosen day, 0 for none
    int32_t Expected;
  };
  // The epoch's time of day is dropped, an unreadable value falls back to today, and a chosen day
  // wins over the variable: the last case gives 2001 despite an epoch in 2023.
  const TCase cases[] = {
      {"1700000000", 0, 0, 0, DosDateFromCivil(2023, 11, 14, 0, 0, 0)},  // 22:13 UTC that day
      {"0", 0, 0, 0, 0},                                                // before 1980: no date
      {"not a number", 0, 0, 0, TodayDosDate()},
      {"1700000000", 2001, 2, 3, DosDateFromCivil(2001, 2, 3, 0, 0, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Epoch);
    setenv("SOURCE_DATE_EPOCH", c.Epoch, 1);
    // Clears the day chosen in an earlier round; otherwise it would hide the epoch of this one.
    SetFixedDate(0);
    if (c.Year) ASSERT_TRUE(corvanta::SetStampDate(c.Year, c.Month, c.Day));
    EXPECT_EQ(TodayDosDate(), c.Expected);
  }
  // DOS dates begin in 1980, so the last day of 1979 is refused, as is a thirteenth month.
  EXPECT_FALSE(corvanta::SetStampDate(1979, 12, 31));
  EXPECT_FALSE(corvanta::SetStampDate(2020, 13, 1));
}

}  // namespace
}  // namespace vfs::test
