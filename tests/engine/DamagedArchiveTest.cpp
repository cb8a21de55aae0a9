// Opening archives that break the format's rules: files that can't be an
// archive are refused without a byte written; damage inside the tables
// still opens, read-only, with each damaged entry listed and unreadable
// while every other entry reads fine. Also root tables wider than 255 rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "FaultInjection.h"
#include "RawArchive.h"
#include "SafePath.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;

namespace {

// Archives are built by hand with TRawArchive, one rule is broken, and the result is opened with
// TVFSFile. Header faults are patched into a finished image and must make Open throw; table faults
// are made by callbacks on the raw archive before it is written, and must leave it open but
// read-only. A file system that counts writes is installed around the opening, and the bytes on
// disk are compared afterwards. The last test uses an undamaged archive to check row numbers that
// don't fit in one byte.
constexpr uint32_t S = 256;

// A sound archive of 16 clusters with one good file at the root.
TRawArchive SoundBase() {
  TRawArchive raw;
  raw.ClusterSize = S;
  raw.NumClusters = 16;
  raw.RootRows = 8;
  // Takes root row 0 and cluster 1, so the damage cases use rows from 1 and clusters from 2.
  // Cluster numbers start at 1.
  raw.SetRoot(0, raw.Put("good.txt", {1}, Bytes("good bytes")));
  return raw;
}

// Takes the image by value, so each case patches its own copy and the shared one stays intact. The
// offset must leave room for four bytes.
std::vector<uint8_t> WithU32(std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
  StoreU32(&bytes[offset], value);
  return bytes;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// --- archives that are refused ---------------------------------------------

TEST(RefusedArchive, OpenRefusesAndWritesNothing) {
  const std::vector<uint8_t> sound = SoundBase().Image();
  // With no data after the tables, dropping the last byte cuts into the tables themselves.
  const std::vector<uint8_t> tablesOnly = [] {
    TRawArchive raw;
    raw.ClusterSize = S;
    return raw.Image();  // no data area at all: still sound
  }();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The large values probe size sums that overflow 32 bits: 0x20000000 rows of 8 bytes are exactly
  // 2^32, which would wrap to 0, and 0xFFFFFFF0 + 52 would wrap to 36. 0xFFFFFFFF is -1 when read
  // as signed.
  const Case cases[] = {
      {"an empty file", {}},
      {"a file of 100 bytes", std::vector<uint8_t>(100, 0)},
      {"a file one byte short of a header", Slice(sound, 0, 307)},
      {"a header without its tables", Slice(sound, 0, 308)},
      {"tables one byte short", Slice(tablesOnly, 0, tablesOnly.size() - 1)},
      {"AditionalInfoLength 255", WithU32(sound, 44, 255)},
      {"AditionalInfoLength 0", WithU32(sound, 44, 0)},
      {"AditionalInfoLength past the file", WithU32(sound, 44, 0x10000)},
      {"AditionalInfoLength near 2^32", WithU32(sound, 44, 0xFFFFFFF0u)},
      {"Cluster_Size 0", WithU32(sound, 4, 0)},
      {"Num_Clusters 0", WithU32(sound, 8, 0)},
      {"Max_Num_Root_Files 0", WithU32(sound, 12, 0)},
      {"Max_Num_Root_Files negative", WithU32(sound, 12, 0xFFFFFFFFu)},
      {"Num_Clusters past the file", WithU32(sound, 8, 100000)},
      {"a cluster table of exactly 4 GiB", WithU32(sound, 8, 0x20000000u)},
      {"Num_Clusters 2^32-1", WithU32(sound, 8, 0xFFFFFFFFu)},
      {"Max_Num_Root_Files 2^31-1", WithU32(sound, 12, 0x7FFFFFFFu)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const std::string path = dir / "bad.vfs";
    WriteBytes(path, c.bytes);
    // Set up after the bad file is written, so the count covers the opening alone. The archive
    // object is declared last and so destroyed first, while the file system is still installed.
    TFaultInjectingFileSystem fs;
    TInstallFileSystem install(fs);
    TVFSFile a;
    try {
      a.Open(path, true);
      ADD_FAILURE() << "opened";
    } catch (const EVFSError& e) {
      EXPECT_TRUE(Contains(e.what(), path)) << e.what();
    } catch (const std::exception& e) {
      // Catches what a size taken unchecked from the header could cause, such as a std::bad_alloc,
      // which would not tell the user which archive is at fault.
      ADD_FAILURE() << "not an EVFSError: " << e.what();
    }
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(fs.Writes(), 0u);
    EXPECT_EQ(ReadBytes(path), c.bytes);
    // One entry means just bad.vfs: no hash list or journal was made for a refused archive.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator{}), 1)
        << "something was created beside the archive";
  }
}

TEST(RefusedArchive, AMissingFileIsAnErrorNamingIt) {
  TTempDir dir;
  TVFSFile a;
  try {
    a.Open(dir / "nothere.vfs", true);
    FAIL() << "opened";
  } catch (const EVFSError& e) {
    EXPECT_TRUE(Contains(e.what(), dir / "nothere.vfs")) << e.what();
  }
  // A failed open must not leave an empty file under the requested name.
  EXPECT_FALSE(std::filesystem::exists(dir / "nothere.vfs"));
}

TEST(RefusedArchive, TheSmallestSoundArchiveOpens) {
  TTempDir dir;
  TRawArchive raw;
  raw.ClusterSize = 1;
  raw.NumClusters = 1;
  raw.RootRows = 1;
  raw.Write(dir / "a.vfs");
  // The header, one cluster row of 8 bytes and one root row of 88: 404 bytes. The single cluster
  // has no data in the file, which is allowed while nothing uses it.
  ASSERT_EQ(ReadBytes(dir / "a.vfs").size(), 308u + 8 + 88);
  auto a = OpenArchive(dir / "a.vfs");
  EXPECT_TRUE(a->Damage().empty());
  EXPECT_FALSE(a->IsReadOnly());
}

// --- damage found while the tree is built ------------------------------------

namespace {

// The damaged set is compared exactly, so an entry listed needlessly fails the test as much as one
// missed. good.txt is checked in every case and needn't be named in the sound list.
struct DamageCase {
  const char* what;
  std::function<void(TRawArchive&)> make;
  std::set<std::string> damaged;   // paths listed as damaged, Windows-1252
  std::vector<std::string> sound;  // further files that must read fine
};

std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> cases;
  // Stores bad.bin along the given chain in root row 1. It returns a copy of the entry, so a case
  // that changes a field must call SetRoot again. The callbacks capture this by value because they
  // run after DamageCases has returned.
  auto bad = [](TRawArchive& raw, const std::vector<uint32_t>& chain, uint32_t size) {
    TRawEntry e = raw.Put("bad.bin", chain, Pattern(size, 2));
    raw.SetRoot(1, e);
    return e;
  };
  // SetRow takes the cluster number, its Used value and its Next. Here cluster 2 should lead to 3,
  // but 0 is no cluster number.
  cases.push_back({"a Next of 0 inside a chain",
                   [=](TRawArchive& r) { bad(r, {2, 3}, 2 * S), r.SetRow(2, 1, 0); },
                   {"bad.bin"}, {}});
  // 17 is the first number past the 16 clusters.
  cases.push_back({"a Next beyond Num_Clusters",
                   [=](TRawArchive& r) { bad(r, {2, 3}, 2 * S), r.SetRow(2, 1, 17); },
                   {"bad.bin"}, {}});
  // Ten bytes fit in cluster 2, so the bad link counts as damage even though no data lies behind
  // it.
  cases.push_back({"a Next of 0xFFFFFFFE",
                   [=](TRawArchive& r) { bad(r, {2}, 10), r.SetRow(2, 1, 0xFFFFFFFEu); },
                   {"bad.bin"}, {}});
  // Three clusters' worth of Size on a cluster that names itself: counting by Size alone would
  // read cluster 2 three times and seem to succeed.
  cases.push_back({"a loop of length 1",
                   [=](TRawArchive& r) { bad(r, {2}, 3 * S), r.SetRow(2, 1, 2); },
                   {"bad.bin"}, {}});
  cases.push_back({"a loop of length 3",
                   [=](TRawArchive& r) { bad(r, {2, 3, 4}, 5 * S), r.SetRow(4, 1, 2); },
                   {"bad.bin"}, {}});
  // Size is satisfied by cluster 2; the loop from 3 back to 2 is found only if the chain is
  // followed to its end.
  cases.push_back({"a loop after the clusters Size needs",
                   [=](TRawArchive& r) { bad(r, {2, 3}, 10), r.SetRow(3, 1, 2); },
                   {"bad.bin"}, {}});
  cases.push_back({"a chain shorter than Size needs",
                   [=](TRawArchive& r) {
                     TRawEntry e = bad(r, {2}, 100);
                     // 513 bytes need three clusters of 256, and the chain has one.
                     e.Size = 2 * S + 1;
                     r.SetRoot(1, e);
                   },
                   {"bad.bin"}, {}});
  cases.push_back({"a Size far beyond the file",
                   [=](TRawArchive& r) {
                     TRawEntry e = bad(r, {2}, 100);
                     // Rounding up as Size + 255 in 32 bits would wrap to 239, giving 0 clusters
                     // and hiding the shortage.
                     e.Size = 0xFFFFFFF0u;
                     r.SetRoot(1, e);
                   },
                   {"bad.bin"}, {}});
  cases.push_back({"two entries sharing a cluster",
                   [=](TRawArchive& r) {
                     bad(r, {2, 3}, 2 * S);
                     // Cluster 3 is in both chains and can hold the data of one at most, so both
                     // entries are expected in the list, while fine.bin on its own cluster still
                     // reads.
                     r.SetRoot(2, r.Put("bad2.bin", {4, 3}, Pattern(2 * S, 3)));
                     r.SetRoot(3, r.Put("fine.bin", {5}, Bytes("fine")));
                   },
                   {"bad.bin", "bad2.bin"}, {"fine.bin"}});
  // Below the first cluster, just past the last, and the largest value; the loop variable is
  // captured by value, so each case keeps its own.
  for (uint32_t first : {0u, 17u, 0xFFFFFFFFu}) {
    cases.push_back({"a FirstCluster outside the table",
                     [=](TRawArchive& r) {
                       TRawEntry e = r.Put("bad.bin", {2}, Pattern(50, 1));
                       e.FirstCluster = first;
                       r.SetRoot(1, e);
                     },
                     {"bad.bin"}, {}});
  }
  cases.push_back({"file data beyond the end of the file",
                   [=](TRawArchive& r) {
                     TRawEntry e = bad(r, {2}, 10);
                     e.FirstCluster = 12;  // row set below, cluster never written
                     r.SetRow(12, 1, ChainEnd);
                     r.SetRoot(1, e);
                   },
                   {"bad.bin"}, {}});
  cases.push_back({"directory data beyond the end of the file",
                   [=](TRawArchive& r) {
                     r.SetRow(12, 1, ChainEnd);
                     // Cluster 12 is within the table, but the image ends earlier, so the one
                     // 88-byte record this directory claims isn't there to read.
                     r.SetRoot(1, {"bad.dir", vfaDirectory, kFixtureDate, 12, 88, 0});
                   },
                   {"bad.dir"}, {}});
  cases.push_back({"a directory whose chain loops",
                   [=](TRawArchive& r) {
                     TRawEntry child = r.Put("child.txt", {5}, Bytes("c"));
                     // The single record fits in cluster 2, yet the loop behind it condemns the
                     // whole directory: its child is not expected in the list.
                     r.SetRoot(1, r.PutDir("bad.dir", {2, 3}, {child}));
                     r.SetRow(3, 1, 2);
                   },
                   {"bad.dir"}, {}});
  cases.push_back({"a directory that holds itself",
                   [=](TRawArchive& r) {
                     // The record lies in cluster 2 and names cluster 2 as its own data. Reading
                     // must stop after one level, with both entries listed and no self\self below
                     // them.
                     TRawEntry self{"self", vfaDirectory, kFixtureDate, 2, 88, 0};
                     r.SetRoot(1, r.PutDir("loop.dir", {2}, {self}));
                   },
                   {"loop.dir", "loop.dir\\self"}, {}});
  cases.push_back({"damage inside a sound directory",
                   [=](TRawArchive& r) {
                     TRawEntry ok = r.Put("ok.txt", {3}, Bytes("nested ok"));
                     TRawEntry broken = r.Put("bad.bin", {4}, Pattern(10, 1));
                     broken.FirstCluster = 99;
                     // Damage stays with the entry that has it: the directory and its other file
                     // remain usable.
                     r.SetRoot(1, r.PutDir("d", {2}, {ok, broken}));
                   },
                   {"d\\bad.bin"}, {"d\\ok.txt"}});
  cases.push_back({"a name outside ASCII",
                   [=](TRawArchive& r) {
                     // The list holds the name in Windows-1252, while error messages carry it as
                     // ShownArchivePath turns it out, so the two are compared in different forms.
                     TRawEntry e = r.Put("caf\xE9.bin", {2}, Pattern(10, 1));
                     e.FirstCluster = 0;
                     r.SetRoot(1, e);
                   },
                   {"caf\xE9.bin"}, {}});
  return cases;
}

}  // namespace

TEST(DamagedArchive, OpensReadOnlyListsTheDamageAndReadsEverythingElse) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    TRawArchive raw = SoundBase();
    c.make(raw);
    raw.Write(dir / "a.vfs");
    const auto before = ReadBytes(dir / "a.vfs");

    TFaultInjectingFileSystem fs;
    TInstallFileSystem install(fs);
    std::unique_ptr<TVFSFile> a;
    ASSERT_NO_THROW(a = OpenArchive(dir / "a.vfs"));
    EXPECT_TRUE(a->IsReadOnly());
    std::set<std::string> listed;
    for (const TDamage& d : a->Damage()) {
      listed.insert(d.Path);
      EXPECT_FALSE(d.Reason.empty());
    }
    // Equality, not inclusion: good.txt and the files in the sound list must not be reported.
    EXPECT_EQ(listed, c.damaged);

    for (const std::string& path : c.damaged) {
      uint32_t n = a->Tree->FindPath(path);
      // A damaged entry stays in the tree, so a user can see it and be told why it can't be read.
      ASSERT_NE(n, NotFound) << path;
      EXPECT_FALSE(a->NodeDamage(n).empty());
      try {
        a->ReadFileContents(n, [](const uint8_t*, size_t) {});
        ADD_FAILURE() << "read " << path;
      } catch (const EVFSError& e) {
        EXPECT_TRUE(Contains(e.what(), "\"" + ShownArchivePath(path) + "\" is damaged")) << e.what();
      }
      // Extraction must fail before it creates anything; the write count at the end of the loop
      // depends on that.
      EXPECT_THROW(a->ExtractFile(n, dir / "out"), EVFSError);
    }
    EXPECT_EQ(StoredContents(*a, "good.txt"), Bytes("good bytes"));
    a->ExtractFile(a->Tree->FindPath("good.txt"), dir / "out");
    EXPECT_EQ(ReadBytes(dir / "out/good.txt"), Bytes("good bytes"));
    for (const std::string& path : c.sound) EXPECT_NO_THROW(StoredContents(*a, path)) << path;

    EXPECT_THROW(a->WriteHeader(false), EVFSError);
    // Closed before comparing, so that anything written on closing would show as well.
    a.reset();
    EXPECT_EQ(ReadBytes(dir / "a.vfs"), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.ht"));
    // Only the extracted file was written.
    EXPECT_EQ(fs.Writes(), 1u);
  }
}

// Here the read-only state comes from the access asked for, not from damage: the damage list is
// empty, but changes are refused just the same.
TEST(DamagedArchive, ASoundArchiveOpenedReadOnlyRefusesChanges) {
  TTempDir dir;
  SoundBase().Write(dir / "a.vfs");
  auto before = ReadBytes(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
  EXPECT_TRUE(a->Damage().empty());
  EXPECT_TRUE(a->IsReadOnly());
  EXPECT_THROW(a->RequireWritable(), EVFSError);
  EXPECT_THROW(a->WriteHeader(true), EVFSError);
  EXPECT_EQ(StoredContents(*a, "good.txt"), Bytes("good bytes"));
  a.reset();
  EXPECT_EQ(ReadBytes(dir / "a.vfs"), before);
}

// --- root tables wider than 255 rows -----------------------------------------

TEST(WideRootTable, EveryRowOfMoreThan255IsAddressedByItsOwnSlot) {
  TTempDir dir;
  TRawArchive raw;
  // Smaller than an 88-byte record, so the directory below needs two clusters for a single child.
  raw.ClusterSize = 64;
  raw.NumClusters = 300;
  raw.RootRows = 300;
  constexpr uint32_t kUsed = 261;  // rows 0..260
  for (uint32_t slot = 0; slot < kUsed; ++slot) {
    // Row 255 is left for the directory, which also takes the cluster this row would have had,
    // 256.
    if (slot == 255) continue;
    raw.SetRoot(slot, raw.Put("row" + std::to_string(slot), {slot + 1}, Bytes("data of " + std::to_string(slot))));
  }
  TRawEntry child = raw.Put("child", {280}, Bytes("nested"));
  // Files use clusters up to 261, so 262 is the first free one for the second part of the record:
  // 64 bytes in cluster 256 and 24 in 262.
  raw.SetRoot(255, raw.PutDir("dir255", {256, 262}, {child}));
  raw.Write(dir / "a.vfs");

  auto a = OpenArchive(dir / "a.vfs");
  ASSERT_TRUE(a->Damage().empty()) << a->Damage()[0].Path << ": " << a->Damage()[0].Reason;
  EXPECT_FALSE(a->IsReadOnly());
  // 261 root rows, the directory among them, plus its one child.
  ASSERT_EQ(a->Tree->Count(), kUsed + 1);
  for (uint32_t slot = 0; slot < kUsed; ++slot) {
    if (slot == 255) continue;
    uint32_t n = a->Tree->FindPath("row" + std::to_string(slot));
    ASSERT_NE(n, NotFound);
    EXPECT_EQ(a->Tree->Node(n).RootSlot, slot);
    // Compares addresses: the node must refer to its own row. A slot number cut to one byte would
    // send row 259 to row 3.
    EXPECT_EQ(a->Tree->Node(n).Entry, &a->Entries[slot]);
    EXPECT_EQ(StoredContents(*a, "row" + std::to_string(slot)), Bytes("data of " + std::to_string(slot)));
  }
  uint32_t d = a->Tree->FindPath("dir255");
  EXPECT_EQ(a->Tree->Node(d).RootSlot, 255u);
  EXPECT_EQ(a->Tree->Node(d).Parent, -1);
  uint32_t c = a->Tree->FindPath("dir255\\child");
  EXPECT_EQ(a->Tree->Node(c).Parent, int32_t(d));
  // Row 255 is an ordinary root row here, so that number can't also mark an entry that has no root
  // row.
  EXPECT_NE(a->Tree->Node(c).RootSlot, 255u);
  EXPECT_EQ(StoredContents(*a, "dir255\\child"), Bytes("nested"));

  // Writing a row back reaches that row, not one 256 rows earlier.
  auto before = ReadBytes(dir / "a.vfs");
  uint32_t n259 = a->Tree->FindPath("row259");
  a->Entries[259].Date = 12345;
  a->Tree->WriteRootEntry(n259);
  auto after = ViewBytes(*a);
  // The date is at byte 72 of the 88-byte row.
  const size_t dateAt = size_t(raw.RootRowOffset(259) + 72);
  EXPECT_EQ(U32At(after, dateAt), 12345u);
  // Puts the old date back into the copy, so that comparing the whole images shows whether any
  // other byte changed.
  std::copy_n(before.begin() + long(dateAt), 4, after.begin() + long(dateAt));
  EXPECT_EQ(after, before) << "only row 259's date may change";

  uint32_t fresh = a->Tree->AllocRootEntry();
  ASSERT_NE(fresh, NotFound);
  // Rows 0 to 260 are taken, so the next free one is 261, again beyond what one byte can number.
  EXPECT_EQ(a->Tree->Node(fresh).RootSlot, kUsed);
  EXPECT_EQ(a->Tree->Node(fresh).Entry, &a->Entries[kUsed]);
}
