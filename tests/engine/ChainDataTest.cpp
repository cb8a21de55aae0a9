// Stored bytes in cluster chains: writing new chains into the lowest free
// clusters, rewriting a chain in place, reading chains back, the read
// cursor, and decoding compressed pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "Extraction.h"
#include "FolderHandle.h"
#include "PieceCodec.h"
#include "RawArchive.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t S = 512;

std::vector<uint8_t> Garbage(size_t count) { return std::vector<uint8_t>(count, 0xEE); }

// The 8-byte row of cluster number n as it stands in the file.
std::pair<uint32_t, uint32_t> RowOnDisk(const std::vector<uint8_t>& file, const TRawArchive& raw,
                                        uint32_t number) {
  // The used flag comes first and the next cluster after it, both little-endian. Cluster numbers
  // in the file count from 1, while ClusterRows(), ChainOf and FindFreeCluster count rows from 0,
  // so cluster n is row n - 1.
  uint64_t at = raw.ClusterRowOffset(number);
  return {U32At(file, at), U32At(file, at + 4)};
}

std::vector<uint8_t> ClusterOnDisk(const std::vector<uint8_t>& file, const TRawArchive& raw,
                                   uint32_t number) {
  return Slice(file, raw.ClusterOffset(number), raw.ClusterSize);
}

// Fills up with zeros, as WriteFile does with the last cluster of a chain. A vector longer than
// size would be cut.
std::vector<uint8_t> PaddedTo(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

// Compressed data framed as the format lays it out, built with zlib's own
// level-9 defaults (15-bit window, memory level 8, default strategy).
std::vector<std::vector<uint8_t>> ZlibPieces(const std::vector<uint8_t>& data) {
  std::vector<std::vector<uint8_t>> pieces;
  // 120000 bytes give pieces of 50000, 50000 and 20000. Each is a zlib stream of its own, without
  // the length in front of it, which FramedPieces adds. Empty data gives no pieces.
  for (size_t begin = 0; begin < data.size(); begin += 50000) {
    uLong len = uLong(std::min<size_t>(50000, data.size() - begin));
    std::vector<uint8_t> out(compressBound(len));
    uLongf outLen = uLongf(out.size());
    EXPECT_EQ(compress2(out.data(), &outLen, data.data() + begin, len, 9), Z_OK);
    out.resize(outLen);
    pieces.push_back(std::move(out));
  }
  return pieces;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t count) {
  std::vector<uint32_t> chain(count);
  for (uint32_t k = 0; k < count; ++k) chain[k] = first + k;
  return chain;
}

}  // namespace

// --- finding free clusters -------------------------------------------------

TEST(FreeClusters, FindFreeClusterAnswersLowestAndSecondLowest) {
  struct Case {
    const char* what;
    std::vector<uint32_t> used;  // cluster numbers in use, of 3
    uint32_t lowest, second;
  };
  // The used numbers count from 1 and the answers are rows counted from 0: with cluster 2 in use,
  // row 1 is taken and rows 0 and 2 are free.
  const Case cases[] = {
      {"rows 0 and 2 free", {2}, 0, 2},
      {"a single free row", {1, 2}, 2, NotFound},
      {"a full table", {1, 2, 3}, NotFound, NotFound},
      {"an empty table", {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    TRawArchive raw;
    raw.NumClusters = 3;
    for (size_t k = 0; k < c.used.size(); ++k)
      raw.SetRoot(uint32_t(k), raw.Put("f" + std::to_string(k), {c.used[k]}, Pattern(10, 1)));
    raw.Write(dir / "a.vfs");
    auto a = OpenArchive(dir / "a.vfs");
    ASSERT_TRUE(a->Damage().empty());
    EXPECT_EQ(a->FindFreeCluster(false), c.lowest);
    EXPECT_EQ(a->FindFreeCluster(true), c.second);
  }
}

// --- WriteFile -------------------------------------------------------------

TEST(WriteFile, TakesTheLowestFreeClustersInAscendingOrder) {
  TTempDir dir;
  TRawArchive raw;
  raw.NumClusters = 11;
  // Only cluster 5 is free among the first eight, so a chain of three has to jump from 5 to 9.
  raw.SetRoot(0, raw.Put("used.bin", {1, 2, 3, 4, 6, 7, 8}, Pattern(7 * S, 3)));
  // Free clusters 5, 9, 10 and 11 hold leftovers of older data.
  for (uint32_t n : {5u, 9u, 10u, 11u}) raw.SetCluster(n, Garbage(S));
  raw.Write(dir / "a.vfs");
  auto before = ReadBytes(dir / "a.vfs");

  auto a = OpenArchive(dir / "a.vfs");
  ASSERT_EQ(a->Header.Act_Num_Clusters, 7u);
  TVFSEntry entry;
  entry.Name = "new.bin";
  // 1280 bytes fill two clusters and put 256 bytes into a third.
  auto data = Pattern(S * 5 / 2, 4);
  a->WriteFile(entry, data.data(), uint32_t(data.size()));

  // WriteFile fills the entry in memory with the first cluster, the length and today's date, and
  // raises the count of used clusters from 7 to 10.
  EXPECT_EQ(entry.FirstCluster, 5u);
  EXPECT_EQ(entry.Size, data.size());
  EXPECT_EQ(entry.Date, TodayDosDate());
  EXPECT_EQ(a->Header.Act_Num_Clusters, 10u);

  // WriteFile leaves its changes uncommitted and closing would roll them back, so they are looked
  // at through the open archive.
  auto file = ViewBytes(*a);
  EXPECT_EQ(RowOnDisk(file, raw, 5), std::make_pair(1u, 9u));
  EXPECT_EQ(RowOnDisk(file, raw, 9), std::make_pair(1u, 10u));
  EXPECT_EQ(RowOnDisk(file, raw, 10), std::make_pair(1u, ChainEnd));
  EXPECT_EQ(RowOnDisk(file, raw, 11), std::make_pair(0u, 0u));
  for (uint32_t n : {5u, 9u, 10u}) {
    EXPECT_EQ(a->ClusterRows()[n - 1].Used, int32_t(RowOnDisk(file, raw, n).first));
    EXPECT_EQ(a->ClusterRows()[n - 1].Next, RowOnDisk(file, raw, n).second);
  }
  EXPECT_EQ(ClusterOnDisk(file, raw, 5), Slice(data, 0, S));
  EXPECT_EQ(ClusterOnDisk(file, raw, 9), Slice(data, S, S));
  // The second half of this cluster held garbage, so the zeros have to be written and can't just
  // be assumed.
  EXPECT_EQ(ClusterOnDisk(file, raw, 10), PaddedTo(Slice(data, 2 * S, S / 2), S));
  EXPECT_EQ(ClusterOnDisk(file, raw, 11), Garbage(S)) << "a cluster outside the chain was written";

  // The entry's record and the header wait for their callers.
  EXPECT_EQ(Slice(file, 0, size_t(raw.ClusterTableOffset())),
            Slice(before, 0, size_t(raw.ClusterTableOffset())));
  EXPECT_EQ(Slice(file, raw.EntryTableOffset(), 88ull * 8),
            Slice(before, raw.EntryTableOffset(), 88ull * 8));

  EXPECT_EQ(a->FindFreeCluster(false), 10u);
  EXPECT_EQ(a->FindFreeCluster(true), NotFound);
}

TEST(WriteFile, ChainLengthAndZeroPaddingFollowTheLength) {
  struct Case {
    uint32_t length;
    uint32_t clusters;
  };
  // The chain is the length divided by 512 and rounded up, but at least 1: 512 bytes fit one
  // cluster, 513 take two, and an empty file still owns one, filled with zeros.
  const Case cases[] = {{0, 1}, {1, 1}, {S - 1, 1}, {S, 1}, {S + 1, 2}, {3 * S, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    TTempDir dir;
    TRawArchive raw;
    raw.NumClusters = 6;
    for (uint32_t n = 1; n <= 6; ++n) raw.SetCluster(n, Garbage(S));
    raw.Write(dir / "a.vfs");
    auto a = OpenArchive(dir / "a.vfs");
    TVFSEntry entry;
    auto data = Pattern(c.length, 5);
    // Length 0 has to come with a null pointer; a buffer with it is an assertion failure, as the
    // next test shows.
    a->WriteFile(entry, c.length ? data.data() : nullptr, c.length);
    EXPECT_EQ(entry.FirstCluster, 1u);
    EXPECT_EQ(entry.Size, c.length);
    EXPECT_EQ(a->Header.Act_Num_Clusters, c.clusters);

    auto file = ViewBytes(*a);
    for (uint32_t n = 1; n <= c.clusters; ++n)
      EXPECT_EQ(RowOnDisk(file, raw, n), std::make_pair(1u, n == c.clusters ? ChainEnd : n + 1));
    EXPECT_EQ(RowOnDisk(file, raw, c.clusters + 1), std::make_pair(0u, 0u));
    auto stored = Slice(file, raw.ClusterOffset(1), uint64_t(c.clusters) * S);
    EXPECT_EQ(stored, PaddedTo(data, size_t(c.clusters) * S));
    EXPECT_EQ(ClusterOnDisk(file, raw, c.clusters + 1), Garbage(S));
  }
}

TEST(WriteFile, EmptyDataWithABufferIsAnInternalError) {
  TTempDir dir;
  TRawArchive raw;
  raw.Write(dir / "a.vfs");
  auto before = ReadBytes(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs");
  TVFSEntry entry;
  uint8_t byte = 1;
  try {
    a->WriteFile(entry, &byte, 0);
    FAIL() << "no assertion failure";
  } catch (const EVFSAssertion& e) {
    EXPECT_EQ(e.Text, "WriteFile: Error Buffer is Assigned but size is 0");
    EXPECT_NE(std::string(e.what()).find("VFS_Unit"), std::string::npos);
  }
  // The assertion comes before anything is allocated: all 16 clusters stay free and the file keeps
  // its bytes.
  EXPECT_EQ(a->FreeClusterCount(), 16u);
  EXPECT_EQ(ReadBytes(dir / "a.vfs"), before);
}

TEST(WriteFile, RefusesDataThatDoesNotFitAndChangesNothing) {
  TTempDir dir;
  TRawArchive raw;
  raw.NumClusters = 4;
  raw.SetRoot(0, raw.Put("a.bin", {2}, Pattern(10, 1)));
  raw.Write(dir / "a.vfs");
  auto before = ReadBytes(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs");
  TVFSEntry entry;
  auto data = Pattern(3 * S + 1, 2);  // needs 4 clusters, 3 are free
  EXPECT_THROW(a->WriteFile(entry, data.data(), uint32_t(data.size())), EVFSError);
  // A refusal must leave no half-built chain behind. FirstCluster stays 0, which can't be mistaken
  // for a cluster because their numbers count from 1.
  EXPECT_EQ(entry.FirstCluster, 0u);
  EXPECT_EQ(a->Header.Act_Num_Clusters, 1u);
  EXPECT_EQ(a->FreeClusterCount(), 3u);
  EXPECT_EQ(ReadBytes(dir / "a.vfs"), before);

  // What fits still goes in.
  data.resize(3 * S);
  // 1536 bytes fill the three free clusters 1, 3 and 4 exactly, and the same entry can be used
  // again after the refusal.
  a->WriteFile(entry, data.data(), uint32_t(data.size()));
  EXPECT_EQ(entry.FirstCluster, 1u);
  EXPECT_EQ(a->FreeClusterCount(), 0u);
}

TEST(WriteFile, AStoredChainReadsBackAfterReopening) {
  TTempDir dir;
  TRawArchive raw;
  raw.NumClusters = 12;
  raw.SetRoot(0, raw.Put("keep.bin", {2, 4}, Pattern(S + 3, 1)));
  raw.Write(dir / "a.vfs");
  auto data = Pattern(3 * S + 17, 6);
  {
    auto a = OpenArchive(dir / "a.vfs");
    TVFSEntry& row = a->Entries[5];
    row.Name = "later.bin";
    row.Attribs = vfaFile;
    // The order matters: WriteFile sets first cluster, length and date in the row, WriteRootRow
    // puts the finished row into the file, and WriteHeader writes the new count and commits.
    // Without the last step closing would undo the rest.
    a->WriteFile(row, data.data(), uint32_t(data.size()));
    a->WriteRootRow(5);
    a->WriteHeader(false);
  }
  auto a = OpenArchive(dir / "a.vfs");
  EXPECT_TRUE(a->Damage().empty());
  EXPECT_EQ(a->Header.Act_Num_Clusters, 6u);
  EXPECT_EQ(a->Entries[5].FirstCluster, 1u);
  // 1553 bytes need four clusters. With 2 and 4 taken, the lowest free ones are 1, 3, 5 and 6,
  // which are rows 0, 2, 4 and 5. Together with the two of keep.bin that makes the count of 6.
  EXPECT_EQ(a->ChainOf(a->Entries[5]), (std::vector<uint32_t>{0, 2, 4, 5}));
  EXPECT_EQ(StoredContents(*a, "later.bin"), data);
  EXPECT_EQ(StoredContents(*a, "keep.bin"), Pattern(S + 3, 1));
}

// --- RewriteFile -------------------------------------------------------------

TEST(RewriteFile, OverwritesTheExistingChainAndLeavesTheTablesAlone) {
  TTempDir dir;
  TRawArchive raw;
  raw.SetRoot(1, raw.Put("r.bin", {3, 7}, Pattern(700, 1)));
  // The cluster is taken from the finished image, changed and put back. 700 bytes fill cluster 3
  // and 188 bytes of cluster 7; the 0xEE after them shows whether RewriteFile pads with zeros or
  // leaves what was there.
  auto tail = ClusterOnDisk(raw.Image(), raw, 7);
  std::fill(tail.begin() + (700 - S), tail.end(), 0xEE);  // leftovers after the stored bytes
  raw.SetCluster(7, tail);
  raw.Write(dir / "a.vfs");
  auto before = ReadBytes(dir / "a.vfs");

  auto a = OpenArchive(dir / "a.vfs");
  TVFSEntry& entry = a->Entries[1];
  auto data = Pattern(700, 8);
  a->RewriteFile(entry, data.data(), 700);
  // RewriteFile changes the date in memory alone. A caller that wants it in the file has to write
  // the root row as well.
  EXPECT_EQ(entry.Date, TodayDosDate());
  EXPECT_EQ(entry.FirstCluster, 3u);
  EXPECT_EQ(entry.Size, 700u);
  EXPECT_EQ(a->Header.Act_Num_Clusters, 2u);

  auto file = ViewBytes(*a);
  EXPECT_EQ(ClusterOnDisk(file, raw, 3), Slice(data, 0, S));
  EXPECT_EQ(ClusterOnDisk(file, raw, 7), PaddedTo(Slice(data, S, 700 - S), S));
  // Header, cluster table and root table are untouched: the row keeps its old date.
  EXPECT_EQ(Slice(file, 0, raw.DataOffset()), Slice(before, 0, raw.DataOffset()));
  EXPECT_EQ(file.size(), before.size());
}

TEST(RewriteFile, LengthZeroWritesOneClusterOfZeros) {
  TTempDir dir;
  TRawArchive raw;
  raw.SetRoot(0, raw.Put("empty", {4}, {}));
  raw.SetCluster(4, Garbage(S));
  raw.SetCluster(5, Garbage(S));
  raw.Write(dir / "a.vfs");
  auto before = ReadBytes(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs");
  // An empty file still owns a cluster, so its old contents are cleared. Cluster 5 isn't in the
  // chain and must keep its garbage.
  a->RewriteFile(a->Entries[0], nullptr, 0);
  auto file = ViewBytes(*a);
  EXPECT_EQ(ClusterOnDisk(file, raw, 4), std::vector<uint8_t>(S, 0));
  EXPECT_EQ(ClusterOnDisk(file, raw, 5), Garbage(S));
  EXPECT_EQ(Slice(file, 0, raw.DataOffset()), Slice(before, 0, raw.DataOffset()));
}

// --- ReadFileData and the read cursor -------------------------------------------

TEST(ReadFileData, FollowsTheChainAndTakesExactlySizeBytes) {
  TTempDir dir;
  TRawArchive raw;
  // 1100 bytes are 512 + 512 + 76, from clusters 6, 2 and 9 in this order, so reading by ascending
  // number would mix them up. runs.bin below has two runs of neighbours, 3 to 5 and 10 to 11, with
  // a jump between them.
  raw.SetRoot(0, raw.Put("frag.bin", {6, 2, 9}, Pattern(1100, 1)));
  raw.SetRoot(1, raw.Put("runs.bin", {3, 4, 5, 10, 11}, Pattern(4 * S + 9, 2)));
  raw.SetRoot(2, raw.Put("zero.bin", {12}, {}));
  TRawEntry longer = raw.Put("long.bin", {13, 14}, Pattern(2 * S, 3));
  longer.Size = 10;  // a chain longer than its Size needs: only Size bytes are taken
  raw.SetRoot(3, longer);
  // Leftovers after the stored bytes of the last clusters.
  auto last = Slice(raw.Image(), raw.ClusterOffset(9), S);
  std::fill(last.begin() + (1100 - 2 * S), last.end(), 0xEE);
  raw.SetCluster(9, last);
  raw.Write(dir / "a.vfs");

  auto a = OpenArchive(dir / "a.vfs");
  // A chain longer than its file needs, as long.bin has, isn't counted as damage.
  ASSERT_TRUE(a->Damage().empty());
  auto frag = a->ReadFileData(a->Entries[0]);
  ASSERT_TRUE(frag);
  EXPECT_EQ(frag->Data, Pattern(1100, 1));
  EXPECT_EQ(frag->Position, 0u);
  auto runs = a->ReadFileData(a->Entries[1]);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->Data, Pattern(4 * S + 9, 2));
  // Callers have to test the pointer before they use it, since an empty file is no error.
  EXPECT_EQ(a->ReadFileData(a->Entries[2]), nullptr) << "Size 0 gives no buffer";
  auto longBuffer = a->ReadFileData(a->Entries[3]);
  ASSERT_TRUE(longBuffer);
  EXPECT_EQ(longBuffer->Data, Slice(Pattern(2 * S, 3), 0, 10));
  TVFSFile::FreeFileData(frag);
  EXPECT_EQ(frag, nullptr);
}

TEST(FileBuffer, ReadsLittleEndianFieldsAndStopsAtItsEnd) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  TVFSFileBuffer b(bytes, 6);
  EXPECT_EQ(b.size(), 6u);
  EXPECT_EQ(b.ReadCardinal(), 0x04030201u);
  EXPECT_EQ(b.ReadCardinal(), 0x0605u) << "two bytes left go into the low half";
  EXPECT_EQ(b.Position, 6u);
  uint8_t x = 0x77;
  // At the end Read returns 0 and leaves the target as it was; a stray write would replace the
  // 0x77.
  EXPECT_EQ(b.Read(&x, 1), 0u);
  EXPECT_EQ(x, 0x77);

  const uint8_t neg[] = {0xFE, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'};
  TVFSFileBuffer c(neg, 7);
  EXPECT_EQ(c.ReadInteger(), -2);
  EXPECT_EQ(c.ReadFixedString(2), "ab");
  uint8_t out[8] = {};
  EXPECT_EQ(c.Read(out, 8), 1u);
  EXPECT_EQ(out[0], 'c');

  TVFSFileBuffer empty(nullptr, 0);
  EXPECT_EQ(empty.Read(out, 1), 0u);
  EXPECT_EQ(empty.ReadCardinal(), 0u);
}

// --- compressed pieces ------------------------------------------------------------

TEST(Pieces, CompressionMatchesZlibLevelNineInFiftyThousandBytePieces) {
  // Sixteen letters at random: compressible, yet enough literals per piece
  // that the memory level shapes the deflate blocks.
  std::vector<uint8_t> data = RandomBytes(120000, 3);
  for (auto& b : data) b = uint8_t('a' + (b & 15));
  // The expected bytes come from zlib directly, so the test fixes the exact stored form: level,
  // piece size and framing. A change to one of them would store the same data differently and fail
  // here.
  auto framed = InternalCompressFile(data.data(), data.size());
  ASSERT_TRUE(framed);
  auto pieces = ZlibPieces(data);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(*framed, FramedPieces(pieces));
  size_t streams = 0;
  for (const auto& p : pieces) streams += p.size();
  EXPECT_EQ(framed->size(), streams + 12);

  // Data that doesn't shrink, and empty data, are stored raw.
  auto noise = RandomBytes(60000, 4);
  EXPECT_FALSE(InternalCompressFile(noise.data(), noise.size()));
  EXPECT_FALSE(InternalCompressFile(nullptr, 0));
}

TEST(Pieces, ACompressedFileDecodesPieceByPieceInOrder) {
  TTempDir dir;
  auto data = CompressibleBytes(120000, 7);
  auto framed = FramedPieces(ZlibPieces(data));
  TRawArchive raw;
  raw.ClusterSize = 1024;
  raw.NumClusters = 64;
  uint32_t clusters = uint32_t((framed.size() + 1023) / 1024);
  raw.SetRoot(0, raw.Put("big.dat", Range(1, clusters), framed, vfaFile | vfaCompressed, 120000));
  raw.Write(dir / "a.vfs");

  auto a = OpenArchive(dir / "a.vfs");
  ASSERT_TRUE(a->Damage().empty());
  std::vector<size_t> pieceSizes;
  std::vector<uint8_t> decoded;
  // The callback runs once for each piece here, in file order. A caller has to append what it
  // gets, because the file doesn't come in one call.
  a->ReadFileContents(a->Tree->FindPath("big.dat"), [&](const uint8_t* d, size_t n) {
    pieceSizes.push_back(n);
    decoded.insert(decoded.end(), d, d + n);
  });
  EXPECT_EQ(pieceSizes, (std::vector<size_t>{50000, 50000, 20000}));
  EXPECT_EQ(decoded, data);

  a->ExtractFile(a->Tree->FindPath("big.dat"), dir / "out");
  EXPECT_EQ(ReadBytes(dir / "out/big.dat"), data);
}

TEST(Pieces, ADamagedPieceIsReportedByNameAndOtherFilesStillRead) {
  auto data = CompressibleBytes(120000, 9);
  auto pieces = ZlibPieces(data);
  struct Case {
    const char* what;
    std::vector<uint8_t> stored;
    size_t writtenBefore;  // bytes the disk file keeps
  };
  std::vector<Case> cases;
  {
    auto bad = pieces;
    // The checksum ends the stream, so the mismatch shows only once the rest of piece 1 has been
    // decoded. Still none of that piece is kept: just the 50000 bytes of piece 0 count as written
    // before the damage.
    bad[1].back() ^= 0x5A;  // the stream's checksum no longer matches
    cases.push_back({"a corrupt stream", FramedPieces(bad), 50000});
  }
  {
    auto framed = FramedPieces(pieces);
    StoreU32(framed.data(), 0);
    cases.push_back({"a piece length of 0", framed, 0});
  }
  {
    auto framed = FramedPieces(pieces);
    StoreU32(framed.data() + 4 + pieces[0].size(), 0x7FFFFFFF);
    cases.push_back({"a piece running past the stored bytes", framed, 50000});
  }
  {
    // Piece 0 is whole, then only two of the four bytes of the next length follow, so 50000 bytes
    // come before the damage.
    auto framed = FramedPieces({pieces[0]});
    framed.push_back(0x10);
    framed.push_back(0x00);
    cases.push_back({"a truncated piece length", framed, 50000});
  }
  {
    std::vector<uint8_t> framed(4, 0);
    StoreU32(framed.data(), 40);
    auto junk = Pattern(40, 3);
    // The length fits the 40 bytes that follow, so the framing holds and it is the decoding that
    // has to refuse them.
    framed.insert(framed.end(), junk.begin(), junk.end());
    cases.push_back({"a piece that is not zlib data", framed, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    TRawArchive raw;
    raw.ClusterSize = 4096;
    raw.NumClusters = 64;
    uint32_t clusters = uint32_t((c.stored.size() + 4095) / 4096);
    raw.SetRoot(0, raw.Put("broken.dat", Range(1, clusters), c.stored, vfaFile | vfaCompressed,
                           120000));
    raw.SetRoot(1, raw.Put("fine.txt", {clusters + 1}, Bytes("still here")));
    raw.Write(dir / "a.vfs");

    auto a = OpenArchive(dir / "a.vfs");
    uint32_t broken = a->Tree->FindPath("broken.dat");
    try {
      a->ReadFileContents(broken, [](const uint8_t*, size_t) {});
      ADD_FAILURE() << "no error";
    } catch (const EVFSError& e) {
      EXPECT_NE(std::string(e.what()).find("broken.dat"), std::string::npos) << e.what();
    }
    // By default a failed extraction leaves no file behind, even when whole pieces had been
    // decoded.
    EXPECT_THROW(a->ExtractFile(broken, dir / "out"), EVFSError);
    EXPECT_FALSE(fs::exists(dir.Path() / "out/broken.dat"));
    // Asked to, it keeps what decoded before the damage, when there is any.
    auto out = TFileSystem::Current().OpenFolder(dir / "out");
    EXPECT_THROW(ExtractFileBelow(*a, broken, *out, {}, {.KeepPartial = true}), EVFSError);
    // The partial file exists only if something was decoded first, so damage in piece 0 leaves
    // none even with KeepPartial.
    EXPECT_EQ(fs::exists(dir.Path() / "out/broken.dat.partial"), c.writtenBefore > 0);
    EXPECT_EQ(ReadBytes(dir / "out/broken.dat.partial").size(), c.writtenBefore);
    EXPECT_EQ(StoredContents(*a, "fine.txt"), Bytes("still here"));
  }
}

// --- extraction to disk -----------------------------------------------------------

TEST(ExtractFile, RecreatesFoldersAndReplacesExistingFiles) {
  TTempDir dir;
  TRawArchive raw;
  // The tree is built from the inside out, because PutDir takes the finished entries of what the
  // folder holds.
  auto deep = raw.Put("deep.txt", {5, 6}, Pattern(S + 20, 4));
  auto sub = raw.PutDir("sub", {4}, {deep});
  raw.SetRoot(0, raw.PutDir("dir", {3}, {sub}));
  raw.SetRoot(1, raw.Put("empty.txt", {2}, {}));
  raw.SetCluster(2, Garbage(S));  // an empty file's cluster is never read
  raw.Write(dir / "a.vfs");
  // The new file is empty, so one that was opened without being cut would still show these old
  // contents.
  WriteText(dir / "out/empty.txt", "old contents");

  auto a = OpenArchive(dir / "a.vfs");
  ASSERT_TRUE(a->Damage().empty());
  a->ExtractFile(a->Tree->FindPath("empty.txt"), dir / "out");
  // The path in the archive uses backslashes; on disk each part before the last becomes a folder.
  a->ExtractFile(a->Tree->FindPath("dir\\sub\\deep.txt"), dir / "out");
  EXPECT_TRUE(std::filesystem::exists(dir / "out/empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(dir / "out/empty.txt"), 0u);
  EXPECT_EQ(ReadBytes(dir / "out/dir/sub/deep.txt"), Pattern(S + 20, 4));
}
