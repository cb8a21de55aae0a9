// Compressed files decode to exactly the length they record: more output
// or less is damage named on reading, extracting and checking. Pieces of
// other sizes than the format's still read, and check names the rule they
// break. Bombs stay within the memory bound in every command.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <numeric>

#include "ArchiveCheck.h"
#include "CliRun.h"
#include "RawArchive.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t S = 4096;

// compressBound gives room for the worst case, so compress2 can't run out of space even for random
// bytes. It takes n as the capacity and returns the real length in it, to which the vector is then
// cut.
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& plain, int level = 9) {
  uLongf n = compressBound(uLong(plain.size()));
  std::vector<uint8_t> out(n);
  EXPECT_EQ(compress2(out.data(), &n, plain.data(), uLong(plain.size()), level), Z_OK);
  out.resize(n);
  return out;
}

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Root-level compressed files, their chains one after another.
class TCompressedArchive {
 public:
  TCompressedArchive() { raw_.ClusterSize = S; }
  // Rounds the framed bytes up to whole clusters and gives them the next consecutive numbers,
  // starting at 1: 4097 bytes as the first file take clusters 1 and 2 and leave next_ at 3. Empty
  // data still gets one cluster. uncompSize is recorded as given, so a test can make it disagree
  // with the pieces.
  void Add(const std::string& name, const std::vector<uint8_t>& framed, uint32_t uncompSize) {
    uint32_t clusters = std::max<uint32_t>(1, uint32_t((framed.size() + S - 1) / S));
    std::vector<uint32_t> chain(clusters);
    std::iota(chain.begin(), chain.end(), next_);
    next_ += clusters;
    entries_.push_back(raw_.Put(name, chain, framed, vfaFile | vfaCompressed, uncompSize));
  }
  // Sizes the tables to fit what was added, so it comes after the last Add. next_ is one past the
  // highest number in use, which leaves one free cluster at the end, and each entry gets a root
  // row with none to spare.
  void Write(const std::string& path) {
    raw_.NumClusters = next_;
    raw_.RootRows = int32_t(entries_.size());
    for (uint32_t slot = 0; slot < entries_.size(); ++slot) raw_.SetRoot(slot, entries_[slot]);
    raw_.Write(path);
  }

 private:
  TRawArchive raw_;
  std::vector<TRawEntry> entries_;
  uint32_t next_ = 1;
};

void WriteOneFile(const std::string& path, const std::vector<uint8_t>& framed, uint32_t uncompSize) {
  TCompressedArchive c;
  c.Add("f.bin", framed, uncompSize);
  c.Write(path);
}

std::vector<TCheckFinding> FindingsOf(const TCheckResult& r, const std::string& kind) {
  std::vector<TCheckFinding> out;
  for (const auto& f : r.Findings)
    if (f.Kind == kind) out.push_back(f);
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string TextOf(const std::string& path) {
  auto bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(BoundedDecoding, OutputBeyondOrShortOfTheRecordedLengthIsNamedDamage) {
  const auto zeros1M = Zlib(std::vector<uint8_t>(1u << 20, 0));
  const auto a = CompressibleBytes(50000, 1), b = CompressibleBytes(50000, 2), c = CompressibleBytes(20000, 3);
  struct Case {
    const char* what;
    std::vector<uint8_t> framed;
    uint32_t uncompSize;
    std::string message;
  };
  // The number before each message is the recorded length, and the pieces are made to miss it. In
  // the second case piece 0 fills the 50000 bytes exactly and piece 1 goes too far; in the fifth
  // the pieces hold 50000 + 20000 = 70000 bytes against 120000.
  const std::vector<Case> cases = {
      {"a piece of 1 MiB in a file that records 10 bytes", FramedPieces({zeros1M}), 10,
       "piece 0 decompresses past the 10 bytes the file records"},
      {"a second piece after the recorded length is reached", FramedPieces({Zlib(a), Zlib(b)}), 50000,
       "piece 1 decompresses past the 50000 bytes"},
      {"a piece decoded in chunks that passes the recorded length",
       FramedPieces({Zlib(std::vector<uint8_t>(300000, 7))}), 200000, "piece 0 decompresses past the 200000 bytes"},
      {"a piece with more input than a window holds, past the recorded length",
       FramedPieces({Zlib(RandomBytes(1500000, 4), 1)}), 1000, "piece 0 decompresses past the 1000 bytes"},
      {"pieces that stop short of the recorded length", FramedPieces({Zlib(a), Zlib(c)}), 120000,
       "the pieces decompress to 70000 bytes, not the 120000 the file records"},
      {"no pieces at all for a recorded length", {}, 100, "it stores no pieces for the 100 bytes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TTempDir dir;
    WriteOneFile(dir / "a.vfs", k.framed, k.uncompSize);
    auto arc = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
    // Opening doesn't report the bad pieces; they show only when the file is read, extracted or
    // checked.
    ASSERT_TRUE(arc->Damage().empty());
    uint32_t node = arc->Tree->FindPath("f.bin");
    uint64_t total = 0;
    try {
      arc->ReadFileContents(node, [&](const uint8_t*, size_t n) { total += n; });
      // ADD_FAILURE records the failure and goes on, so the extraction and the check below still
      // run for this case.
      ADD_FAILURE() << "no error";
    } catch (const EVFSError& e) {
      EXPECT_TRUE(Has(e.what(), "\"f.bin\" can't be decompressed: " + k.message)) << e.what();
    }
    // The callback may get bytes before the error, but not more than the recorded length, so a
    // caller that made room for that length isn't overrun.
    EXPECT_LE(total, k.uncompSize);
    EXPECT_THROW(arc->ExtractFile(node, dir / "out"), EVFSError);
    EXPECT_TRUE(fs::is_empty(dir.Path() / "out")) << "no file, under its name or a temporary one";

    auto data = FindingsOf(CheckArchive(dir / "a.vfs"), "data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].Path, "f.bin");
    EXPECT_TRUE(Has(data[0].Message, k.message)) << data[0].Message;
  }
}

TEST(BoundedDecoding, PiecesOfOtherSizesStillReadAndCheckNamesTheBrokenRule) {
  auto compressed = [](const std::vector<std::vector<uint8_t>>& plain, int level = 9) {
    std::vector<std::vector<uint8_t>> pieces;
    for (const auto& p : plain) pieces.push_back(Zlib(p, level));
    return FramedPieces(pieces);
  };
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> plain;
    int level;
    std::vector<std::string> findings;  // parts of the "pieces" findings, in order
  };
  // In each case the true total is recorded, so the data decode in full and only rules about
  // pieces can be broken. The last piece may be short, as 45000 is in the second case, but 300000
  // is too much for it. Random bytes don't shrink, and zlib's framing makes them longer than they
  // were, which gives the last case two findings.
  const std::vector<Case> cases = {
      {"50000, 50000 and 20000 bytes, as the format has it",
       {CompressibleBytes(50000, 1), CompressibleBytes(50000, 2), CompressibleBytes(20000, 3)}, 9, {}},
      {"60000 then 45000 bytes", {CompressibleBytes(60000, 4), CompressibleBytes(45000, 5)}, 9,
       {"piece 0 stands for 60000 bytes; every piece but the last stands for exactly 50000"}},
      {"one piece of 300000 bytes, decoded in chunks", {CompressibleBytes(300000, 6)}, 9,
       {"its last piece stands for 300000 bytes"}},
      {"an empty piece between two full ones",
       {CompressibleBytes(50000, 7), {}, CompressibleBytes(50000, 8)}, 9, {"piece 1 stands for 0 bytes"}},
      {"a 3000-byte file whose one piece takes more than 3000 bytes", {RandomBytes(3000, 9)}, 9,
       {"stored bytes are more than the 3000 they stand for"}},
      {"a piece with more input than a window holds", {RandomBytes(1500000, 10)}, 1,
       {"its last piece stands for 1500000 bytes", "stored bytes are more than the 1500000"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TTempDir dir;
    const std::vector<uint8_t> plain = Joined(k.plain);
    WriteOneFile(dir / "a.vfs", compressed(k.plain, k.level), uint32_t(plain.size()));
    auto arc = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
    EXPECT_EQ(StoredContents(*arc, "f.bin"), plain);
    arc->ExtractFile(arc->Tree->FindPath("f.bin"), dir / "out");
    EXPECT_EQ(ReadBytes(dir / "out/f.bin"), plain);

    TCheckResult r = CheckArchive(dir / "a.vfs");
    EXPECT_TRUE(FindingsOf(r, "data").empty());
    auto pieces = FindingsOf(r, "pieces");
    // This check is fatal because the loop indexes k.findings by the number of findings that came
    // back.
    ASSERT_EQ(pieces.size(), k.findings.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].Path, "f.bin");
      EXPECT_TRUE(Has(pieces[i].Message, k.findings[i])) << pieces[i].Message;
    }
  }
}

namespace {

constexpr long kMemoryBoundKiB = 256 * 1024;

struct TCommandCase {
  std::vector<std::string> args;
  int code;
  std::string inErr;
};

// Runs the commands in turn with the same two output files, so a test has to look at stdout before
// its next call and can count on the last command's output only. The peak is compared only where
// kPeakMemoryMeaningful says the figure can be used.
void ExpectWithinMemoryBound(const TTempDir& dir, const std::vector<TCommandCase>& commands) {
  for (const auto& c : commands) {
    SCOPED_TRACE(c.args[0]);
    TCliResult r = RunCliProcess(c.args, dir / "stdout", dir / "stderr");
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_TRUE(Has(r.Err, c.inErr)) << r.Err;
    if (kPeakMemoryMeaningful) {
      EXPECT_LT(r.PeakKiB, kMemoryBoundKiB);
    }
  }
}

}  // namespace

// Four files that each record 10 bytes, with eight pieces of 48 MiB of
// zeros each: 1.5 GiB behind a 1.5 MB archive.
TEST(BombCommands, ABombFailsByNameInEveryCommandWithinTheMemoryBound) {
  TTempDir dir;
  const auto bomb = Zlib(std::vector<uint8_t>(48u << 20, 0));
  // Each file stands for 8 * 48 = 384 MiB, more than the bound of 256 MiB, so a command that held
  // even one of them decoded in memory would fail.
  const auto framed = FramedPieces(std::vector<std::vector<uint8_t>>(8, bomb));
  TCompressedArchive c;
  for (int i = 0; i < 4; ++i) c.Add("bomb" + std::to_string(i) + ".txt", framed, 10);
  c.Write(dir / "bomb.vfs");

  ExpectWithinMemoryBound(dir, {{{"extract", dir / "bomb.vfs", dir / "out"}, 1, "0 files extracted, 4 skipped"},
                                {{"cat", dir / "bomb.vfs", "bomb0.txt"}, 1, "decompresses past the 10 bytes"}});
  // This is the output of cat, which may give the 10 recorded bytes before it fails but no more.
  EXPECT_LE(fs::file_size(dir.Path() / "stdout"), 10u);
  EXPECT_TRUE(fs::is_empty(dir.Path() / "out")) << "no bomb is left on disk, whole or in part";
  ExpectWithinMemoryBound(dir, {{{"check", dir / "bomb.vfs"}, 1, ""}});
  // bomb3.txt was added last, so its line shows that the three damaged files before it didn't end
  // the check.
  EXPECT_TRUE(Has(TextOf(dir / "stdout"), "data: \"bomb3.txt\": ")) << TextOf(dir / "stdout");
}

// Four files of four pieces that each stand for 32 MiB, as another writer
// might store them: 512 MiB read in full, in chunks.
TEST(BombCommands, PiecesThatStandForALotAreReadInChunks) {
  TTempDir dir;
  const auto big = Zlib(std::vector<uint8_t>(32u << 20, 'x'));
  const auto framed = FramedPieces(std::vector<std::vector<uint8_t>>(4, big));
  TCompressedArchive c;
  // Four pieces of 32 MiB are 128 MiB, exactly what each entry records, so these files are
  // readable. All four make 512 MiB, twice the bound, so check can't hold on to what it has
  // decoded.
  for (int i = 0; i < 4; ++i) c.Add("big" + std::to_string(i) + ".dat", framed, 128u << 20);
  c.Write(dir / "big.vfs");

  ExpectWithinMemoryBound(dir, {{{"check", dir / "big.vfs"}, 1, ""}});
  EXPECT_TRUE(Has(TextOf(dir / "stdout"), "pieces: \"big3.dat\": piece 0 stands for 33554432 bytes"))
      << TextOf(dir / "stdout");
  // Pieces that break the size rule make check end with 1, yet cat reads the file in full and ends
  // with 0.
  ExpectWithinMemoryBound(dir, {{{"cat", dir / "big.vfs", "big2.dat"}, 0, ""}});
  EXPECT_EQ(fs::file_size(dir.Path() / "stdout"), 128u << 20);
}
