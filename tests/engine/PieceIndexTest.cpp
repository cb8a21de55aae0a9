// Positioned reads of stored files: any range reads as the whole file
// decoded would, through the piece index where pieces are as this engine
// writes them and by streaming where they are not; damage names the entry;
// the decoded-piece cache stays within its bytes.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "PieceCache.h"
#include "PieceCodec.h"
#include "PieceIndex.h"
#include "RawArchive.h"
#include "StoredFileReader.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;

namespace {

// data framed in pieces of pieceSize input bytes.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& data, size_t pieceSize) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < data.size(); at += pieceSize) {
    // Each piece is compressed on its own, the last one from whatever input is left; the 4-byte
    // length before it lets a reader step from piece to piece.
    auto piece = CompressPiece(data.data() + at, std::min(pieceSize, data.size() - at));
    uint8_t length[4];
    StoreU32(length, uint32_t(piece.size()));
    out.insert(out.end(), length, length + 4);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

// Clusters first, first + 2, first + 4...: no two of a chain side by side.
std::vector<uint32_t> Scattered(uint32_t first, size_t bytes, uint32_t clusterSize) {
  // Rounds up to whole clusters, with at least one: 1300 bytes in clusters of 512 take 3, so first
  // = 1 gives 1, 3, 5.
  std::vector<uint32_t> chain(std::max<size_t>(1, (bytes + clusterSize - 1) / clusterSize));
  for (size_t k = 0; k < chain.size(); ++k) chain[k] = first + uint32_t(2 * k);
  return chain;
}

struct TStoredCase {
  const char* Name;
  std::vector<uint8_t> Data;
  size_t PieceSize;  // 0: stored as it is
  // Whether BuildPieceIndex should report the pieces as standard; not checked for files stored as
  // they are.
  bool Standard;
};

class PieceIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // whole-pieces.txt ends exactly on a piece boundary; small-pieces.txt makes nine pieces, the
    // last of 4000 input bytes; raw.bin has none.
    cases_ = {{"standard.txt", CompressibleBytes(230'000, 1), PieceInputSize, true},
              {"whole-pieces.txt", CompressibleBytes(3 * PieceInputSize, 2), PieceInputSize, true},
              {"small-pieces.txt", CompressibleBytes(60'000, 3), 7000, false},
              {"raw.bin", RandomBytes(20'000, 4), 0, false}};
    TRawArchive raw;
    raw.NumClusters = 4000;
    raw.RootRows = 8;
    uint32_t next = 1;
    for (size_t i = 0; i < cases_.size(); ++i) {
      const auto& c = cases_[i];
      const auto stored = c.PieceSize ? Framed(c.Data, c.PieceSize) : c.Data;
      const auto chain = Scattered(next, stored.size(), raw.ClusterSize);
      // Goes past the highest cluster used, so chains never overlap; the clusters skipped inside a
      // chain stay free.
      next = chain.back() + 1;
      raw.SetRoot(uint32_t(i), raw.Put(c.Name, chain, stored, c.PieceSize ? vfaFile | vfaCompressed : vfaFile,
                                       c.PieceSize ? uint32_t(c.Data.size()) : 0));
    }
    raw.Write(dir_ / "a.vfs");
    a_ = OpenArchive(dir_ / "a.vfs", TAccess::ReadOnly);
  }
  uint32_t Node(const char* name) { return a_->Tree->FindPath(name); }
  TTempDir dir_;
  std::vector<TStoredCase> cases_;
  std::unique_ptr<TVFSFile> a_;
  TPieceCache cache_;
};

TEST_F(PieceIndexTest, AnyRangeReadsAsTheWholeFileDecoded) {
  std::mt19937 random(5);
  uint64_t key = 0;
  for (const auto& c : cases_) {
    SCOPED_TRACE(c.Name);
    // The cache is shared by all four files, so each needs its own key; under one key, a piece of
    // one file could be served for another.
    TStoredFileRange range(*a_, Node(c.Name), cache_, ++key);
    ASSERT_EQ(range.Size(), c.Data.size());
    // The whole file, a range across the first piece boundary, a read cut to 1 byte by the end,
    // and one at the end that gives 0.
    std::vector<std::pair<uint64_t, size_t>> reads = {
        {0, c.Data.size()}, {PieceInputSize - 3, 6}, {c.Data.size() - 1, 10}, {c.Data.size(), 5}};
    for (int i = 0; i < 40; ++i) reads.push_back({random() % c.Data.size(), 1 + random() % 70'000});
    for (auto [offset, count] : reads) {
      SCOPED_TRACE(std::to_string(offset) + " + " + std::to_string(count));
      std::vector<uint8_t> out(count);
      const size_t n = range.Read(offset, out.data(), count);
      // The inner min keeps the subtraction from wrapping when the offset lies past the end, as
      // PieceInputSize - 3 may in a short file.
      const size_t expected = size_t(std::min<uint64_t>(count, c.Data.size() - std::min<uint64_t>(offset, c.Data.size())));
      ASSERT_EQ(n, expected);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(n), c.Data.begin() + long(std::min<uint64_t>(offset, c.Data.size()))));
    }
    if (c.PieceSize) {
      const auto& chain = a_->ChainOf(*a_->Tree->Node(Node(c.Name)).Entry);
      EXPECT_EQ(BuildPieceIndex(*a_, chain, a_->Tree->Node(Node(c.Name)).Entry->Size, c.Data.size()).Standard, c.Standard);
    }
  }
  // Right bytes alone wouldn't show that the cache was used.
  EXPECT_GT(cache_.BytesHeld(), 0u);
}

TEST_F(PieceIndexTest, ADamagedPieceFailsOnlyTheReadsThatNeedIt) {
  // Spoils the first zlib bytes of the second piece of standard.txt.
  const TVFSEntry& entry = *a_->Tree->Node(Node("standard.txt")).Entry;
  const auto chain = a_->ChainOf(entry);
  std::vector<uint8_t> field(4);
  ReadChainAt(*a_, chain, 0, field.data(), 4);
  // Skips the first length, the first piece and the second length. With a first piece of 1000
  // bytes that is 1008, so with clusters of 512 it falls in the chain's second cluster, at byte
  // 496.
  const uint64_t second = 4 + LoadU32(field.data()) + 4;
  const uint64_t at = a_->DataOffset + uint64_t(chain[second / a_->Header.Cluster_Size]) * a_->Header.Cluster_Size +
                      second % a_->Header.Cluster_Size;
  // Closed before the file is patched and opened anew after, so nothing read earlier can hide the
  // damage.
  a_.reset();
  PatchBytes(dir_ / "a.vfs", at, {0xFF, 0xFF, 0xFF, 0xFF});
  a_ = OpenArchive(dir_ / "a.vfs", TAccess::ReadOnly);

  TStoredFileRange range(*a_, Node("standard.txt"), cache_, 1);
  std::vector<uint8_t> out(100);
  EXPECT_EQ(range.Read(10, out.data(), out.size()), out.size());
  try {
    range.Read(PieceInputSize + 10, out.data(), out.size());
    FAIL() << "a damaged piece was read";
  } catch (const EVFSError& e) {
    EXPECT_NE(std::string(e.what()).find("standard.txt"), std::string::npos) << e.what();
  }
}

TEST(PieceCacheTest, KeepsTheMostRecentPiecesWithinItsBytes) {
  // Room for three pieces of 30'000 bytes; a fourth would make 120'000.
  TPieceCache cache(100'000);
  auto piece = [](uint8_t value) { return std::make_shared<const std::vector<uint8_t>>(30'000, value); };
  for (uint64_t i = 0; i < 10; ++i) {
    cache.Put(1, i, piece(uint8_t(i)));
    if (i >= 1) {
      ASSERT_NE(cache.Find(1, 0), nullptr);  // kept by being used
    }
  }
  EXPECT_LE(cache.BytesHeld(), 100'000u);
  EXPECT_NE(cache.Find(1, 0), nullptr);
  EXPECT_NE(cache.Find(1, 9), nullptr);
  // By recency, pieces 0, 8 and 9 are left at the end, since 0 is looked up in each round after
  // the first.
  EXPECT_EQ(cache.Find(1, 5), nullptr);
  EXPECT_EQ(cache.Find(2, 9), nullptr);  // another file's piece 9
  // A single piece larger than the whole cache isn't kept, and trying must not push out the
  // others.
  cache.Put(1, 20, std::make_shared<const std::vector<uint8_t>>(100'001, 0));
  EXPECT_EQ(cache.Find(1, 20), nullptr);
  EXPECT_NE(cache.Find(1, 9), nullptr);
}

}  // namespace
