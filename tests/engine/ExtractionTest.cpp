// The extract request: files land only inside the destination, whatever
// stands there already, and only once whole; damaged entries, damaged
// directories, unsafe names and refused folders are listed as skipped;
// chosen directories are made even when empty; progress runs on the
// calling thread and abort leaves no half-written or temporary file.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "ArchiveBytes.h"
#include "CliRun.h"
#include "FolderHandle.h"
#include "Extraction.h"
#include "RawArchive.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;
using vfs::test::bytes::ZlibLevel9;
namespace fs = std::filesystem;

namespace {

// The cluster size used by the raw archives here. Expected sizes follow from it, such as the 512
// bytes (two clusters) that stored.bin still gives after its chain breaks.
constexpr uint32_t S = 256;

// The clusters argument bounds the valid cluster numbers, so the damage written further down
// relies on it: 77 and 99 are out of range for a table of 16, and 999 for one of 400.
TRawArchive SmallRaw(uint32_t clusters, int32_t rootRows) {
  TRawArchive raw;
  raw.ClusterSize = S;
  raw.NumClusters = clusters;
  raw.RootRows = rootRows;
  return raw;
}

// readme.txt at the root, maps/m.txt, and a/b/c/d/f.txt five levels down.
void WriteNestedArchive(const std::string& path) {
  // Clusters 1 to 8 are given out by hand, one per entry. Two entries given the same number would
  // overwrite each other, so a new entry needs a free one below 16.
  TRawArchive raw = SmallRaw(16, 8);
  raw.SetRoot(0, raw.Put("readme.txt", {1}, Bytes("readme")));
  raw.SetRoot(1, raw.PutDir("maps", {2}, {raw.Put("m.txt", {3}, Bytes("map"))}));
  // Built from the innermost entry outward, because PutDir takes the finished entries of its
  // children.
  auto f = raw.Put("f.txt", {4}, Bytes("deep"));
  auto d = raw.PutDir("d", {5}, {f});
  auto c = raw.PutDir("c", {6}, {d});
  auto b = raw.PutDir("b", {7}, {c});
  raw.SetRoot(2, raw.PutDir("a", {8}, {b}));
  raw.Write(path);
}

// good.txt beside three kinds of damage below directories.
void WriteDamagedArchive(const std::string& path) {
  TRawArchive raw = SmallRaw(16, 8);
  raw.SetRoot(0, raw.Put("good.txt", {1}, Bytes("good")));
  // Its chain starts outside the table: the files it holds can't be listed.
  TRawEntry hidden = raw.PutDir("hidden", {2}, {raw.Put("lost.txt", {3}, Bytes("lost"))});
  // Changed after PutDir has placed the directory's data: the data is in cluster 2, but the entry
  // stored in the root points past the 16 clusters, so lost.txt can't be reached.
  hidden.FirstCluster = 99;
  raw.SetRoot(1, hidden);
  // Its data ends inside a record: the whole records still read.
  TRawEntry cut = raw.PutDir("cut", {4}, {raw.Put("kept.txt", {5}, Bytes("kept"))});
  // The entry claims 40 bytes more than its one record fills. kept.txt's record is whole, so the
  // file is extracted while the directory itself is still reported.
  cut.Size += 40;
  raw.SetRoot(2, cut);
  // A damaged file among sound ones.
  TRawEntry broken = raw.Put("broken.bin", {6}, Bytes("xx"));
  // Only the entry is damaged. It stands before fine.txt in the directory, so fine.txt appearing
  // on disk shows that extraction goes on after a damaged file.
  broken.FirstCluster = 77;
  raw.SetRoot(3, raw.PutDir("mixed", {7}, {broken, raw.Put("fine.txt", {8}, Bytes("fine"))}));
  raw.Write(path);
}

// stored.bin's chain breaks after its second cluster; packed.bin's second
// piece of three is corrupt. Each is beside sound.txt in folder d.
constexpr uint32_t kPieceLength = 50000;
// 3 * 256 - 10 = 758 bytes: two full clusters and 246 bytes of a third. With the link out of
// cluster 2 broken, the first 512 bytes can still be read.
const std::vector<uint8_t> kStored = Pattern(3 * S - 10, 5);
// Kept outside the writer because it is also the expected content of packed.bin's partial file:
// the one piece that comes before the corrupt one.
const std::vector<uint8_t> kFirstPiece = CompressibleBytes(kPieceLength, 1);

void WriteDamagedFilesArchive(const std::string& path) {
  TRawArchive raw = SmallRaw(400, 8);
  TRawEntry stored = raw.Put("stored.bin", {1, 2, 3}, kStored);
  // Cluster 2 now links to 999, beyond the 400 clusters, where the chain should go on to 3. The
  // reason expected in the tests quotes this number, so the two must change together.
  raw.SetRow(2, 1, 999);
  std::vector<std::vector<uint8_t>> pieces;
  for (uint32_t k = 0; k < 3; ++k) {
    // The seeds are 1, 2 and 3, so the pieces differ and a piece written in the wrong place would
    // show in a comparison.
    auto plain = k == 0 ? kFirstPiece : CompressibleBytes(kPieceLength, k + 1);
    pieces.push_back(ZlibLevel9(plain.data(), plain.size()));
  }
  // Flips bits in the middle of the compressed bytes without changing their count. The piece
  // lengths used for framing stay true, so the damage comes to light when piece 1, counted from 0,
  // is decompressed.
  pieces[1][pieces[1].size() / 2] ^= 0x5A;
  const std::vector<uint8_t> framed = FramedPieces(pieces);
  std::vector<uint32_t> chain;
  // Rounds up to whole clusters: 257 bytes would take (257 + 255) / 256 = 2. The chain starts at
  // 10 to stay clear of clusters 1 to 6, and its end must stay below the 400 in the table.
  for (uint32_t c = 0; c < (framed.size() + S - 1) / S; ++c) chain.push_back(10 + c);
  // The entry's stored size comes from the framed bytes, while the last argument gives the length
  // after decompression, 3 * 50,000 = 150,000 bytes.
  TRawEntry packed = raw.Put("packed.bin", chain, framed, vfaFile | vfaCompressed, 3 * kPieceLength);
  raw.SetRoot(0, raw.PutDir("d", {4, 5}, {stored, packed, raw.Put("sound.txt", {6}, Bytes("sound"))}));
  raw.Write(path);
}

// count must not exceed bytes.size(), as the end iterator isn't checked.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t count) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(count));
}

// Lists what stands below a folder, with "/" between names. A missing folder gives an empty set,
// so a test can also ask about a destination that may never have been made.
std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> out;
  if (!fs::exists(folder)) return out;
  // The iterator doesn't descend into links to folders. is_directory() does follow them, so the
  // extra is_symlink() test is what gets such a link listed. The path is made relative by its text
  // alone, since resolving it would replace a link by its target.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory() || e.is_symlink()) out.insert(e.path().lexically_relative(folder).generic_string());
  return out;
}

// A set drops order and repeats, so tests that care about the order of the skipped entries index
// Skipped directly.
std::set<std::string> SkippedPaths(const TExtractOutcome& o) {
  std::set<std::string> out;
  for (const auto& s : o.Skipped) out.insert(s.Path);
  return out;
}

}  // namespace

// Plants an obstacle in a fresh destination for each case, extracts the nested archive over it,
// then checks three things: the blocked file is reported, the outside folder is still empty, and
// the other two files arrived.
TEST(Extraction, WritesOnlyInsideTheDestinationWhateverStandsInTheWay) {
  struct Case {
    const char* what;
    // Runs when both folders exist and are empty, before the extraction.
    std::function<void(const fs::path& dest, const fs::path& outside)> plant;
    std::set<std::string> skipped;
    // A part of the reason expected for each skipped path. It tells a refused link from a file or
    // folder of the wrong kind.
    std::string reasonPart;
  };
  const std::vector<Case> cases = {
      {"a link to a folder outside, at the first level",
       [](const fs::path& dest, const fs::path& outside) { fs::create_directory_symlink(outside, dest / "maps"); },
       {"maps/m.txt"}, "is a link"},
      {"a link to a folder outside, four levels down",
       [](const fs::path& dest, const fs::path& outside) {
         fs::create_directories(dest / "a/b/c");
         // a/b/c are real folders and only the last one is a link, so a check of the first level,
         // or of the destination alone, would miss it.
         fs::create_directory_symlink(outside, dest / "a/b/c/d");
       },
       {"a/b/c/d/f.txt"}, "is a link"},
      {"a relative link that climbs out",
       [](const fs::path& dest, const fs::path&) {
         fs::create_directories(dest / "a");
         // A relative link is resolved from the folder it stands in, dest/a, so "../../outside"
         // climbs through dest to the outside folder beside it.
         fs::create_directory_symlink("../../outside", dest / "a/b");
       },
       {"a/b/c/d/f.txt"}, "is a link"},
      {"a file where a folder is needed",
       [](const fs::path& dest, const fs::path&) { WriteText((dest / "maps").string(), "a file"); },
       {"maps/m.txt"}, "is not a folder"},
      {"a folder where the file goes",
       [](const fs::path& dest, const fs::path&) { fs::create_directories(dest / "readme.txt/inside"); },
       {"readme.txt"}, "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const fs::path dest = dir.Path() / "dest", outside = dir.Path() / "outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
    WriteNestedArchive(dir / "a.vfs");
    c.plant(dest, outside);
    // Taken after planting and before extracting, so it holds the planted links and files but
    // nothing the extraction wrote. Planted folders aren't in it.
    const std::set<std::string> before = FilesBelow(dest);

    auto a = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
    TExtractOutcome o = ExtractEntries(*a, EveryEntry(*a), dest.string());

    EXPECT_EQ(SkippedPaths(o), c.skipped);
    for (const auto& s : o.Skipped) {
      EXPECT_NE(s.Reason.find(c.reasonPart), std::string::npos) << s.Reason;
      // rfind with start 0 can match only at the front, so a result of 0 means the reason begins
      // with this text.
      EXPECT_EQ(s.Reason.rfind("\"" + s.Path + "\" was not extracted: ", 0), 0u)
          << "named with \"/\" between names, as the summary names it: " << s.Reason;
    }
    EXPECT_FALSE(o.Complete());
    // The archive holds three files and each case blocks one, which leaves 2.
    EXPECT_EQ(o.FilesExtracted, 3u - c.skipped.size());
    EXPECT_TRUE(FilesBelow(outside).empty()) << "nothing may land outside";
    // What was planted is left as it was; everything else was written.
    std::set<std::string> after = FilesBelow(dest);
    for (const auto& p : before) EXPECT_TRUE(after.count(p)) << p;
    for (const char* p : {"readme.txt", "maps/m.txt", "a/b/c/d/f.txt"}) {
      // The blocked path is left out because what stands there is the planted obstacle, or is
      // reached through it.
      if (c.skipped.count(p) == 0) {
        EXPECT_TRUE(fs::is_regular_file(dest / p)) << p;
      }
    }
  }
}

// A link in the place of the file itself is treated differently from a link in the place of a
// folder above it: the link gives way to the new file, nothing is skipped, and the link's target
// keeps its content.
TEST(Extraction, ALinkStandingWhereTheFileGoesIsReplacedNotWrittenThrough) {
  TTempDir dir;
  const fs::path dest = dir.Path() / "dest";
  fs::create_directories(dest / "maps");
  WriteText(dir / "target.txt", "keep me");
  fs::create_symlink(dir.Path() / "target.txt", dest / "readme.txt");
  fs::create_symlink(dir.Path() / "target.txt", dest / "maps/m.txt");
  WriteNestedArchive(dir / "a.vfs");

  auto a = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
  TExtractOutcome o = ExtractEntries(*a, EveryEntry(*a), dest.string());
  EXPECT_TRUE(o.Complete()) << (o.Skipped.empty() ? "" : o.Skipped[0].Reason);
  EXPECT_EQ(o.FilesExtracted, 3u);
  // The lengths of "readme", "map" and "deep".
  EXPECT_EQ(o.BytesExtracted, 6u + 3u + 4u);
  for (const char* p : {"readme.txt", "maps/m.txt"}) {
    // Both checks are needed: is_regular_file follows links, so a link to target.txt that was left
    // in place would pass it.
    EXPECT_FALSE(fs::is_symlink(dest / p)) << p;
    EXPECT_TRUE(fs::is_regular_file(dest / p)) << p;
  }
  EXPECT_EQ(ReadBytes(dest / "readme.txt"), Bytes("readme"));
  EXPECT_EQ(ReadBytes(dir / "target.txt"), Bytes("keep me"));
}

// The counts don't add up to the entries in the archive: "cut/" is reported as damaged although
// kept.txt inside it is extracted, and lost.txt is covered by the report for "hidden/".
TEST(Extraction, DamagedDirectoriesAreSkippedNotPassedOverInSilence) {
  TTempDir dir;
  WriteDamagedArchive(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
  TExtractOutcome o = ExtractEntries(*a, EveryEntry(*a), dir / "dest");
  ASSERT_EQ(o.Skipped.size(), 3u);
  // A trailing "/" marks a skipped directory. The reports come in the order of the root rows.
  EXPECT_EQ(o.Skipped[0].Path, "hidden/");
  EXPECT_NE(o.Skipped[0].Reason.find("nothing it holds can be extracted"), std::string::npos)
      << o.Skipped[0].Reason;
  EXPECT_EQ(o.Skipped[1].Path, "cut/");
  EXPECT_EQ(o.Skipped[2].Path, "mixed/broken.bin");
  for (const auto& s : o.Skipped) EXPECT_NE(s.Reason.find("damaged"), std::string::npos) << s.Reason;
  EXPECT_EQ(o.FilesExtracted, 3u);
  EXPECT_EQ(FilesBelow(dir.Path() / "dest"),
            (std::set<std::string>{"good.txt", "cut/kept.txt", "mixed/fine.txt"}));
  EXPECT_EQ(ExtractSummary(o), "3 files extracted, 3 skipped");
}

// Both kinds of damage strike after some data has been read, so there is something that could be
// left behind. The same archive is extracted twice, without and with KeepPartial, over older files
// of the same names.
TEST(Extraction, ADamagedFileLeavesNothingAndAnExistingFileUntouchedUnlessAPartialIsAsked) {
  struct Case {
    const char* name;
    std::vector<uint8_t> partial;  // what was read before the damage
    const char* reasonPart;
  };
  // In archive order, because the loop below matches case k with Skipped[k]. The partial of
  // stored.bin is its two readable clusters, and that of packed.bin is its first piece: the third
  // isn't used although it is sound.
  const std::vector<Case> cases = {
      {"stored.bin", Prefix(kStored, 2 * S), "links to 999"},
      {"packed.bin", kFirstPiece, "can't be decompressed: piece 1"},
  };
  TTempDir dir;
  WriteDamagedFilesArchive(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping partial files" : "by default");
    const fs::path dest = dir.Path() / (keep ? "kept" : "plain");
    // Older content under the final names shows whether a failed extraction overwrites or removes
    // a file that was there before.
    WriteText((dest / "d/stored.bin").string(), "older stored");
    WriteText((dest / "d/packed.bin").string(), "older packed");
    TExtractOutcome o = ExtractEntries(*a, EveryEntry(*a), dest.string(), {}, {.KeepPartial = keep});
    // Only sound.txt counts. A kept partial file doesn't make its entry an extracted one, in
    // either round.
    EXPECT_EQ(o.FilesExtracted, 1u);
    EXPECT_EQ(ReadBytes((dest / "d/sound.txt").string()), Bytes("sound"));
    std::set<std::string> expected = {"d/sound.txt", "d/stored.bin", "d/packed.bin"};
    ASSERT_EQ(o.Skipped.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE(c.name);
      const std::string path = std::string("d/") + c.name;
      EXPECT_EQ(o.Skipped[k].Path, path);
      EXPECT_NE(o.Skipped[k].Reason.find(c.reasonPart), std::string::npos) << o.Skipped[k].Reason;
      // Compares two truth values: the reason must mention the partial file when one is kept, and
      // must not mention one when none is.
      EXPECT_EQ(o.Skipped[k].Reason.find(".partial") != std::string::npos, keep) << o.Skipped[k].Reason;
      // Checked in both rounds, as keeping a partial must not replace the older file either: it
      // goes beside it under its own name.
      EXPECT_EQ(ReadBytes((dest / path).string()), Bytes(std::string("older ") + (k == 0 ? "stored" : "packed")));
      if (keep) {
        EXPECT_EQ(ReadBytes((dest / (path + ".partial")).string()), c.partial);
        expected.insert(path + ".partial");
      }
    }
    // Comparing the whole set, not just looking for known names, catches a leftover whatever it is
    // called.
    EXPECT_EQ(FilesBelow(dest), expected) << "no file is left under a temporary name";
  }
}

TEST(Extraction, ChosenDirectoriesAreMadeEvenWhenEmpty) {
  TTempDir dir;
  TRawArchive raw = SmallRaw(16, 8);
  raw.SetRoot(0, raw.PutDir("empty", {1}, {}));
  auto deeper = raw.PutDir("deeper", {2}, {});
  raw.SetRoot(1, raw.PutDir("nested", {3}, {raw.PutDir("inner", {4}, {deeper})}));
  TRawEntry broken = raw.Put("broken.bin", {5}, Bytes("xx"));
  // The damaged file is the directory's sole entry, so "only-damage" has to be made even though
  // nothing lands in it.
  broken.FirstCluster = 77;
  raw.SetRoot(2, raw.PutDir("only-damage", {6}, {broken}));
  raw.SetRoot(3, raw.PutDir("full", {7}, {raw.Put("f.txt", {8}, Bytes("f"))}));
  raw.Write(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
  const TVFSTree& t = *a->Tree;

  struct Case {
    const char* what;
    // Archive paths, with backslashes between names as FindPath takes them, while the expected
    // folders use "/".
    std::vector<std::string> chosen;
    std::set<std::string> folders;
  };
  const std::vector<Case> cases = {
      {"everything", {"empty", "nested", "only-damage", "full"},
       {"empty", "nested", "nested/inner", "nested/inner/deeper", "only-damage", "full"}},
      {"an empty directory alone", {"empty"}, {"empty"}},
      {"an inner one, under its full path", {"nested\\inner"}, {"nested", "nested/inner", "nested/inner/deeper"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own for each case, so that folders made by one case can't satisfy the next.
    const fs::path dest = dir.Path() / "out" / c.what;
    std::vector<uint32_t> nodes;
    for (const auto& p : c.chosen) nodes.push_back(t.FindPath(p));
    TExtractOutcome o = ExtractEntries(*a, nodes, dest.string());
    std::set<std::string> folders;
    // Files are passed over here. fs::relative would resolve links, but none is planted in these
    // destinations.
    for (const auto& e : fs::recursive_directory_iterator(dest))
      if (e.is_directory()) folders.insert(fs::relative(e.path(), dest).generic_string());
    EXPECT_EQ(folders, c.folders);
    // count gives 1 when "only-damage" is among the expected folders and 0 otherwise, which is
    // also the number of damaged files in the choice.
    EXPECT_EQ(o.Skipped.size(), c.folders.count("only-damage")) << "only the damaged file is skipped";
  }

  // A file or a link where an empty directory goes: refused and listed,
  // nothing made through the link.
  const fs::path dest = dir.Path() / "planted", outside = dir.Path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(dest / "nested");
  WriteText((dest / "empty").string(), "a file");
  // The link stands in the middle of the path: "nested" is a real folder, "inner" leads outside,
  // and "deeper" would be made through it.
  fs::create_directory_symlink(outside, dest / "nested/inner");
  TExtractOutcome o = ExtractEntries(*a, {t.FindPath("empty"), t.FindPath("nested")}, dest.string());
  // The report names the empty directory that couldn't be made, "nested/inner/deeper/", and not
  // the link above it.
  EXPECT_EQ(SkippedPaths(o), (std::set<std::string>{"empty/", "nested/inner/deeper/"}));
  EXPECT_NE(o.Skipped[0].Reason.find("is not a folder"), std::string::npos) << o.Skipped[0].Reason;
  EXPECT_NE(o.Skipped[1].Reason.find("is a link"), std::string::npos) << o.Skipped[1].Reason;
  EXPECT_TRUE(fs::is_empty(outside));
}

namespace {

// The name TempName gives after the next count ones, worked out from two
// it gives now: the names step by a fixed amount.
std::vector<std::string> NextTempNames(size_t count) {
  // The name is ".extract-", which is 9 characters, then 16 hexadecimal digits.
  auto value = [](const std::string& name) { return std::stoull(name.substr(9, 16), nullptr, 16); };
  // The two initializers run from left to right, so second is the later name.
  const uint64_t first = value(TFolderHandle::TempName()), second = value(TFolderHandle::TempName());
  std::vector<std::string> names;
  // Starts at 1 because second itself has been used up. With values 0x10 and 0x18 the step is 8
  // and the next names hold 0x20 and 0x28. Unsigned arithmetic keeps this right even when the
  // values wrap past 64 bits.
  for (uint64_t k = 1; k <= count; ++k) {
    char text[32];
    std::snprintf(text, sizeof text, ".extract-%016llx.tmp",
                  static_cast<unsigned long long>(second + k * (second - first)));
    names.push_back(text);
  }
  return names;
}

}  // namespace

TEST(Extraction, ALinkPlantedAtTheTemporaryNameIsNeitherFollowedNorReplaced) {
  TTempDir dir;
  TRawArchive raw = SmallRaw(16, 8);
  raw.SetRoot(0, raw.Put("readme.txt", {1}, Bytes("readme")));
  raw.Write(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
  const fs::path dest = dir.Path() / "dest";
  fs::create_directories(dest);
  WriteText(dir / "target.txt", "keep me");
  // Worked out after the archive is written and opened, so that nothing done there can use up the
  // foretold names.
  const std::vector<std::string> planted = NextTempNames(2);
  ASSERT_EQ(planted[0].rfind(".extract-", 0), 0u);
  // Two names in a row are taken, so one retry isn't enough if the first try meets a link.
  for (const auto& name : planted) fs::create_symlink(dir.Path() / "target.txt", dest / name);

  TExtractOutcome o = ExtractEntries(*a, EveryEntry(*a), dest.string());
  EXPECT_TRUE(o.Complete()) << (o.Skipped.empty() ? "" : o.Skipped[0].Reason);
  EXPECT_EQ(ReadBytes((dest / "readme.txt").string()), Bytes("readme"));
  EXPECT_EQ(ReadBytes(dir / "target.txt"), Bytes("keep me"));
  // The links must still be there as links: a file renamed or written over one would have removed
  // it.
  for (const auto& name : planted) EXPECT_TRUE(fs::is_symlink(dest / name)) << name;
}

// Two root entries share the name same.txt and so the same place on disk. They are separate nodes
// and both are written, the later one last, whereas a node asked for twice is written once.
TEST(Extraction, EntriesOnOneDiskPathAreWrittenInArchiveOrderAndEachNodeOnce) {
  TTempDir dir;
  TRawArchive raw = SmallRaw(16, 8);
  raw.SetRoot(0, raw.Put("same.txt", {1}, Bytes("first")));
  raw.SetRoot(1, raw.Put("same.txt", {2}, Bytes("second")));
  raw.SetRoot(2, raw.PutDir("d", {3}, {raw.Put("x.txt", {4}, Bytes("x"))}));
  raw.Write(dir / "a.vfs");

  auto a = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
  const TVFSTree& t = *a->Tree;
  // A directory and a file inside it, both asked for: the file is written once.
  std::vector<uint32_t> nodes = EveryEntry(*a);
  nodes.push_back(t.FindPath("d\\x.txt"));
  TExtractOutcome o = ExtractEntries(*a, nodes, dir / "dest");
  EXPECT_TRUE(o.Complete());
  // Both same.txt entries and x.txt: 3. A second extraction of x.txt through the added node would
  // give 4.
  EXPECT_EQ(o.FilesExtracted, 3u);
  EXPECT_EQ(ReadBytes(dir / "dest/same.txt"), Bytes("second"));
  EXPECT_EQ(ReadBytes(dir / "dest/d/x.txt"), Bytes("x"));
}

TEST(Extraction, SummaryCountsInGroupsOfThousands) {
  struct Case {
    uint64_t extracted;
    size_t skipped;
    bool aborted;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, false, "0 files extracted"},
      {1, 0, false, "1 file extracted"},
      {3250, 9, false, "3,250 files extracted, 9 skipped"},
      {1234567, 1000, false, "1,234,567 files extracted, 1,000 skipped"},
      {12, 0, true, "12 files extracted, stopped before the end"},
  };
  for (const Case& c : cases) {
    TExtractOutcome o;
    o.FilesExtracted = c.extracted;
    // The summary needs the number of skipped entries, so empty ones will do.
    o.Skipped.resize(c.skipped);
    o.Aborted = c.aborted;
    EXPECT_EQ(ExtractSummary(o), c.text);
  }
}

namespace {

// Files opened through it hold their first write until release() runs, so
// a test can ask for abort while every worker is inside a file.
class THoldingFileSystem : public TFileSystem {
 public:
  // Wraps the real handle, so reading, sizes and syncing work as usual and writes alone are held.
  // The handle keeps a reference to this object and must not outlive it.
  std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) override {
    return std::make_unique<THeld>(PosixFileSystem().Open(path, mode), *this);
  }
  bool Remove(const std::string& path) override { return PosixFileSystem().Remove(path); }
  TDiskKind Kind(const std::string& path) override { return PosixFileSystem().Kind(path); }

  // Sets the flag under the lock, so a writer between its test and its wait can't miss the
  // wake-up. The flag is never cleared: later writes pass straight through.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  // Counted by the writing threads and read without the lock by the test's abort callback, hence
  // atomic.
  std::atomic<int> Writes{0};

 private:
  class THeld final : public TFileHandle {
   public:
    // The base class is initialized first, so inner->Path() is read before inner is moved from.
    THeld(std::unique_ptr<TFileHandle> inner, THoldingFileSystem& fs)
        : TFileHandle(inner->Path()), inner_(std::move(inner)), fs_(fs) {}
    size_t ReadAt(uint64_t o, void* b, size_t n) override { return inner_->ReadAt(o, b, n); }
    void WriteAt(uint64_t o, const void* b, size_t n) override {
      // Counted before the wait, so a value above 0 tells the test that a write has arrived, even
      // while it is held.
      ++fs_.Writes;
      std::unique_lock<std::mutex> lock(fs_.mutex_);
      // The condition covers wake-ups without a release as well as writes that start after it. The
      // lock is still held during the inner write, so released writes run one at a time.
      fs_.wake_.wait(lock, [&] { return fs_.released_; });
      inner_->WriteAt(o, b, n);
    }
    uint64_t Size() override { return inner_->Size(); }
    void Reserve(uint64_t end) override { inner_->Reserve(end); }
    void Sync() override { inner_->Sync(); }

   private:
    std::unique_ptr<TFileHandle> inner_;
    THoldingFileSystem& fs_;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
};

}  // namespace

TEST(Extraction, ProgressRunsOnTheCallingThreadAndAbortLeavesNoPartFile) {
  TTempDir dir;
  TRawArchive raw = SmallRaw(64, 40);
  // File i has cluster i + 1 to itself and holds 100 bytes, so 40 files give the 4,000 bytes
  // expected in the last report.
  for (uint32_t i = 0; i < 40; ++i)
    raw.SetRoot(i, raw.Put("f" + std::to_string(i) + ".bin", {i + 1}, Pattern(100, uint8_t(i))));
  raw.Write(dir / "a.vfs");
  auto a = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);

  // Without abort: every file, the last report has the totals.
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<TExtractProgress> reports;
  bool elsewhere = false;
  TExtractControl watch;
  watch.Progress = [&](const TExtractProgress& p) {
    // Or-ed in, so a single report from another thread is remembered whatever follows.
    elsewhere |= std::this_thread::get_id() != caller;
    reports.push_back(p);
  };
  TExtractOutcome all = ExtractEntries(*a, EveryEntry(*a), dir / "all", watch);
  EXPECT_TRUE(all.Complete());
  EXPECT_FALSE(elsewhere);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().FilesDone, 40u);
  EXPECT_EQ(reports.back().FilesTotal, 40u);
  EXPECT_EQ(reports.back().BytesDone, 4000u);
  for (size_t k = 1; k < reports.size(); ++k) EXPECT_GE(reports[k].FilesDone, reports[k - 1].FilesDone);

  // Abort asked while the first writes are held; they go on only once the
  // request has taken the answer in, so no file can be finished: none is
  // kept, under its own name or a temporary one.
  THoldingFileSystem holding;
  // Installed after the archive was opened, and just for this request, so that the files it
  // creates are the ones held.
  TFileSystem::Install(&holding);
  TExtractControl stop;
  int asked = 0;
  stop.AbortRequested = [&] {
    // No abort before a write has arrived; otherwise the request could stop before it had a file
    // open, and there would be nothing to clean up.
    if (holding.Writes == 0) return false;
    // The first true answer leaves the writers held. Being asked again shows that answer has been
    // received, so the second call lets them go. Without the release they would wait forever.
    if (asked++ > 0) holding.Release();
    return true;
  };
  TExtractOutcome stopped = ExtractEntries(*a, EveryEntry(*a), dir / "stopped", stop);
  // Must come before holding goes out of scope, since the installed pointer refers to this local
  // object.
  TFileSystem::Install(nullptr);
  EXPECT_TRUE(stopped.Aborted);
  // Files cut short by the abort are not reported as skipped: Aborted alone tells of them.
  EXPECT_TRUE(stopped.Skipped.empty());
  EXPECT_EQ(stopped.FilesExtracted, 0u);
  EXPECT_TRUE(FilesBelow(dir.Path() / "stopped").empty());
}

// With no folder to write into, nothing can be extracted, so the request throws instead of listing
// each entry as skipped. Tried with a file as the destination and with a path below that file.
TEST(Extraction, AnUnusableDestinationFailsTheWholeRequest) {
  TTempDir dir;
  WriteNestedArchive(dir / "a.vfs");
  WriteText(dir / "file", "not a folder");
  auto a = OpenArchive(dir / "a.vfs", TAccess::ReadOnly);
  EXPECT_THROW(ExtractEntries(*a, EveryEntry(*a), dir / "file"), EVFSError);
  EXPECT_THROW(ExtractEntries(*a, EveryEntry(*a), dir / "file/below"), EVFSError);
}

TEST(ExtractCommand, ExitsOneWithASummaryAndTheSkippedPathsWhenAnythingIsSkipped) {
  struct Case {
    const char* what;
    // Builds a.vfs in the temporary folder, and the destination too when something has to stand in
    // it beforehand.
    std::function<void(const TTempDir&)> make;
    std::vector<std::string> options;
    int code;
    // Parts that must appear in the error output. An empty list means that the output itself must
    // be empty.
    std::vector<std::string> inErr;
    std::set<std::string> left;  // below the destination afterwards
  };
  const std::set<std::string> nested = {"readme.txt", "maps/m.txt", "a/b/c/d/f.txt"};
  // The summary lists the skipped paths in archive order, one to a line. Keeping partial files
  // doesn't change the exit code. Their sizes come from the archive: 2 * 256 = 512 bytes, and one
  // piece of 50,000.
  const std::vector<Case> cases = {
      {"a sound archive", [](const TTempDir& d) { WriteNestedArchive(d / "a.vfs"); }, {}, 0, {}, nested},
      {"a link planted in the destination",
       [](const TTempDir& d) {
         WriteNestedArchive(d / "a.vfs");
         fs::create_directories(d.Path() / "dest");
         // The link leads to the temporary folder itself, so a file written through it would turn
         // up there as m.txt, which is what the check at the end of the loop looks for.
         fs::create_directory_symlink(d.Path(), d.Path() / "dest/maps");
       },
       {}, 1, {"is a link", "2 files extracted, 1 skipped:\n  maps/m.txt\n"},
       {"readme.txt", "maps", "a/b/c/d/f.txt"}},
      {"damaged directories and a damaged file",
       [](const TTempDir& d) { WriteDamagedArchive(d / "a.vfs"); }, {},
       1, {"3 files extracted, 3 skipped:\n  hidden/\n  cut/\n  mixed/broken.bin\n"},
       {"good.txt", "cut/kept.txt", "mixed/fine.txt"}},
      {"damaged files", [](const TTempDir& d) { WriteDamagedFilesArchive(d / "a.vfs"); }, {},
       1, {"1 file extracted, 2 skipped:\n  d/stored.bin\n  d/packed.bin\n"}, {"d/sound.txt"}},
      {"damaged files, keeping what they gave", [](const TTempDir& d) { WriteDamagedFilesArchive(d / "a.vfs"); },
       {"--keep-partial"}, 1,
       {"the 512 bytes read before the damage are kept as \"d/stored.bin.partial\"",
        "the 50,000 bytes read before the damage are kept as \"d/packed.bin.partial\"",
        "1 file extracted, 2 skipped:\n  d/stored.bin\n  d/packed.bin\n"},
       {"d/sound.txt", "d/stored.bin.partial", "d/packed.bin.partial"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    c.make(dir);
    std::vector<std::string> args = {"extract", dir / "a.vfs", dir / "dest"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    TCliResult r = RunCliProcess(args, "/dev/null", dir / "err");
    EXPECT_EQ(r.Code, c.code) << r.Err;
    if (c.inErr.empty()) {
      EXPECT_EQ(r.Err, "");
    }
    for (const auto& part : c.inErr) EXPECT_NE(r.Err.find(part), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(dir.Path() / "m.txt")) << "written through the link";
    // The planted link "maps" appears among the expected names because FilesBelow lists links to
    // folders.
    EXPECT_EQ(FilesBelow(dir.Path() / "dest"), c.left);
  }
}
