// The archive's header and tables on disk: the layout of a new archive, the
// header write-back with and without the digest, and the header areas that
// must survive a rewrite byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "RawArchive.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;

namespace {

// Takes the bytes by value and cuts count of them out at offset, so two files can be compared with
// the 16 digest bytes at offset 28 left out. The range must lie inside the vector, since erase
// doesn't check it.
std::vector<uint8_t> Without(std::vector<uint8_t> bytes, size_t offset, size_t count) {
  bytes.erase(bytes.begin() + long(offset), bytes.begin() + long(offset + count));
  return bytes;
}

// A small archive with a stored file and non-default values in every fixed
// header field, so a rewrite that loses any of them shows.
TRawArchive OddHeaderArchive() {
  TRawArchive raw;
  raw.Version = 1.5f;
  raw.RootDirSize = 7;
  raw.MaxFilenameLength = 33;
  raw.CompressWindow = 9;
  raw.IDString = "odd";
  raw.MD5.fill(0xAB);
  // 700 bytes need two of the fixture's 512-byte clusters, 1 and 2. They give the file a data area
  // behind the tables, which the digest tests below rely on.
  raw.SetRoot(0, raw.Put("f.bin", {1, 2}, Pattern(700, 1)));
  return raw;
}

}  // namespace

// The expected size is the sum of the parts: 308 bytes of header, 12800 cluster rows of 8 bytes
// and 64 root rows of 88 bytes, so 308 + 102400 + 5632 = 108340. The clusters themselves take no
// room in a new file.
TEST(ArchiveLayout, NewDefaultArchiveIsExactlyHeaderAndZeroTables) {
  TTempDir dir;
  CreateArchive(dir / "a.vfs", {.IdString = "abc"});
  auto file = ReadBytes(dir / "a.vfs");
  ASSERT_EQ(file.size(), 108340u);

  // The numbers are little-endian. The first four bytes are the float 1.0 (0x3F800000), then come
  // 0x1000 = 4096 for the cluster size and 0x3200 = 12800 for the number of clusters. The digest
  // at 28 to 43 is compared on its own further down.
  const std::vector<uint8_t> fixed = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x10, 0x00, 0x00, 0x00, 0x32,
                                      0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Slice(file, 0, 28), fixed);
  EXPECT_EQ(Slice(file, 44, 4), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));
  std::vector<uint8_t> id(256, 0);
  id[0] = 'a', id[1] = 'b', id[2] = 'c';
  EXPECT_EQ(Slice(file, 48, 256), id);
  EXPECT_EQ(U32At(file, 304), 0u) << "Act_Num_Clusters";

  // The tables follow at once and are all zero; nothing lies beyond them.
  auto tables = Slice(file, 308, 108340 - 308);
  EXPECT_TRUE(std::all_of(tables.begin(), tables.end(), [](uint8_t b) { return b == 0; }));

  // When the digest was taken the file held only its header.
  EXPECT_EQ(StoredDigest(file), HeaderDigest(file));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.ht")) << "a new archive gets no hash list";
}

TEST(ArchiveLayout, CreateNewReplacesAnExistingFile) {
  TTempDir dir;
  // The old file is longer than a new archive, so one that was overwritten without being cut would
  // keep a tail of 0xEE and fail both checks.
  WriteBytes(dir / "a.vfs", std::vector<uint8_t>(200000, 0xEE));
  CreateArchive(dir / "a.vfs");
  auto file = ReadBytes(dir / "a.vfs");
  ASSERT_EQ(file.size(), 108340u);
  EXPECT_EQ(std::count(file.begin(), file.end(), 0xEE), 0);
}

TEST(ArchiveLayout, OpeningTheDefaultArchiveFindsItEmpty) {
  TTempDir dir;
  CreateArchive(dir / "a.vfs", {.IdString = "abc"});
  auto a = OpenArchive(dir / "a.vfs");
  EXPECT_EQ(a->ClusterTableOffset, 308u);
  EXPECT_EQ(a->EntryTableOffset, 102708u);
  EXPECT_EQ(a->DataOffset, 108340u);
  EXPECT_FLOAT_EQ(a->Header.Version, 1.0f);
  EXPECT_EQ(a->Header.Cluster_Size, 4096u);
  EXPECT_EQ(a->Header.Num_Clusters, 12800u);
  EXPECT_EQ(a->Header.Max_Num_Root_Files, 64);
  EXPECT_EQ(a->Header.Max_Filename_Length, 64);
  EXPECT_EQ(a->Header.AditionalInfoLength, 256u);
  EXPECT_EQ(a->Header.Act_Num_Clusters, 0u);
  EXPECT_TRUE(a->Header.AditionalInfo.empty());
  EXPECT_EQ(a->Header.IDString, std::string("abc") + std::string(253, '\0'));
  EXPECT_EQ(a->FreeClusterCount(), 12800u);
  ASSERT_EQ(a->ClusterRows().size(), 12800u);
  ASSERT_EQ(a->Entries.size(), 64u);
  EXPECT_TRUE(std::none_of(a->Entries.begin(), a->Entries.end(),
                           [](const TVFSEntry& e) { return e.IsUsedRootRow(); }));
  EXPECT_EQ(a->Tree->Count(), 0u);
  EXPECT_EQ(a->Tree->FileCount(), 0u);
  EXPECT_FALSE(a->IsReadOnly());
  EXPECT_TRUE(a->Damage().empty());
  EXPECT_FALSE(a->ReadError);
}

TEST(ArchiveLayout, WriteHeaderWithClearedDigestChangesOnlyTheDigest) {
  TTempDir dir;
  TRawArchive raw = OddHeaderArchive();
  raw.Write(dir / "a.vfs");
  auto before = ReadBytes(dir / "a.vfs");
  {
    auto a = OpenArchive(dir / "a.vfs");
    a->WriteHeader(true);
    // The fixture's digest is 0xAB throughout, so zeros here and in the file can come only from
    // WriteHeader, which clears both copies.
    for (uint8_t b : a->Header.MD5Sum) EXPECT_EQ(b, 0);
  }
  auto after = ReadBytes(dir / "a.vfs");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Slice(after, 28, 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(Without(after, 28, 16), Without(before, 28, 16));
}

TEST(ArchiveLayout, WriteHeaderWithDigestStoresTheMd5OfEverythingFromOffset44) {
  TTempDir dir;
  TRawArchive raw = OddHeaderArchive();
  raw.Write(dir / "a.vfs");
  auto before = ReadBytes(dir / "a.vfs");
  std::array<uint8_t, 16> inMemory{};
  {
    auto a = OpenArchive(dir / "a.vfs");
    a->WriteHeader(false);
    std::memcpy(inMemory.data(), a->Header.MD5Sum, 16);
  }
  auto after = ReadBytes(dir / "a.vfs");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Without(after, 28, 16), Without(before, 28, 16));
  // The digest covers the data area to the end of the file, not just the header.
  EXPECT_EQ(StoredDigest(after), ArchiveDigest(after));
  EXPECT_EQ(inMemory, ArchiveDigest(after));
  // A digest that stopped at the end of the tables would equal this one; the two stored clusters
  // after DataOffset make the difference.
  EXPECT_NE(StoredDigest(after), Md5Of(after.data() + 44, size_t(raw.DataOffset()) - 44));
}

TEST(ArchiveLayout, DigestCoversTheHeaderAreaWrittenWithIt) {
  TTempDir dir;
  CreateArchive(dir / "a.vfs");
  {
    auto a = OpenArchive(dir / "a.vfs");
    // The count is changed in memory only. WriteHeader has to take the digest over the new count:
    // one taken over the old 0 would not match the file.
    a->Header.Act_Num_Clusters = 5;
    a->WriteHeader(false);
  }
  auto file = ReadBytes(dir / "a.vfs");
  EXPECT_EQ(U32At(file, 304), 5u);
  EXPECT_EQ(StoredDigest(file), ArchiveDigest(file));
}

TEST(ArchiveLayout, AditionalInfoIsKeptAndMovesTheTables) {
  TTempDir dir;
  TRawArchive raw;
  // The ID string takes the first 256 of these bytes and 44 remain for AditionalInfo. That moves
  // Act_Num_Clusters from 304 to 48 + 300 = 348 and the cluster table from 308 to 352.
  raw.AditionalInfoLength = 300;
  raw.AditionalInfo = Pattern(44, 9);
  raw.IDString = "with extra";
  raw.SetRoot(3, raw.Put("x.bin", {2}, Pattern(100, 2)));
  raw.Write(dir / "a.vfs");
  auto before = ReadBytes(dir / "a.vfs");
  ASSERT_EQ(U32At(before, 348), 1u) << "fixture: Act_Num_Clusters after the extra bytes";

  {
    auto a = OpenArchive(dir / "a.vfs");
    EXPECT_EQ(a->ClusterTableOffset, 352u);
    // With 16 cluster rows and 8 root rows the entry table starts at 480 and the data at 1184.
    EXPECT_EQ(a->EntryTableOffset, 352u + 8 * 16);
    EXPECT_EQ(a->DataOffset, 352u + 8 * 16 + 88 * 8);
    EXPECT_EQ(a->Header.AditionalInfo, Pattern(44, 9));
    EXPECT_EQ(a->Header.Act_Num_Clusters, 1u);
    EXPECT_EQ(StoredContents(*a, "x.bin"), Pattern(100, 2));
    a->WriteHeader(true);
    // The file is read while the archive is still open, so the header has to reach it at once and
    // not on closing.
    EXPECT_EQ(Without(ReadBytes(dir / "a.vfs"), 28, 16), Without(before, 28, 16));
    a->WriteHeader(false);
  }
  auto after = ReadBytes(dir / "a.vfs");
  EXPECT_EQ(Slice(after, 304, 44), Pattern(44, 9));
  EXPECT_EQ(Without(after, 28, 16), Without(before, 28, 16));
  EXPECT_EQ(StoredDigest(after), ArchiveDigest(after));
}

TEST(ArchiveLayout, IdStringFieldIsWrittenBackByteForByte) {
  TTempDir dir;
  TRawArchive raw;
  // Text, a NUL, then more bytes: all 256 bytes must come back.
  raw.IDString = std::string("Game Data") + '\0' + "hidden tail" + std::string(200, '\x7F');
  raw.Write(dir / "a.vfs");
  auto before = ReadBytes(dir / "a.vfs");
  {
    auto a = OpenArchive(dir / "a.vfs");
    EXPECT_EQ(a->Header.IDString.size(), 256u);
    a->WriteHeader(false);
  }
  auto after = ReadBytes(dir / "a.vfs");
  EXPECT_EQ(Slice(after, 48, 256), Slice(before, 48, 256));
}

TEST(ArchiveLayout, ReadErrorStaysSetUntilTheNextOpen) {
  TTempDir dir;
  CreateArchive(dir / "a.vfs");
  TVFSFile a;
  a.Open(dir / "a.vfs", true);
  ASSERT_FALSE(a.ReadError);
  // Two bytes are left for a four-byte read. They are zeros of the root table, so the value alone
  // can't tell a short read from a good one and ReadError has to.
  a.Seek(108340 - 2);
  uint32_t partial = a.ReadCardinal();
  EXPECT_EQ(partial, 0u);
  EXPECT_TRUE(a.ReadError);
  a.Seek(0);
  EXPECT_EQ(a.ReadCardinal(), 0x3F800000u);
  EXPECT_TRUE(a.ReadError) << "a later good read must not clear the flag";
  a.Close();
  a.Open(dir / "a.vfs", true);
  EXPECT_FALSE(a.ReadError);
}

TEST(ArchiveLayout, FixedStringFieldsArePaddedOrCut) {
  TTempDir dir;
  CreateArchive(dir / "a.vfs");
  {
    auto a = OpenArchive(dir / "a.vfs");
    a->Seek(a->DataOffset);
    a->WriteFixedString("abc", 6);
    // The cut string fills its field and gets no NUL, so whoever reads it back needs the field
    // length.
    a->WriteFixedString("abcdefgh", 4);
    a->WriteHeader(false);  // what isn't committed is rolled back on closing
  }
  auto file = ReadBytes(dir / "a.vfs");
  EXPECT_EQ(Slice(file, 108340, 10), Bytes(std::string("abc\0\0\0abcd", 10)));
}
