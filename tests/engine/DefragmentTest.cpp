// Defragmentation: every chain laid out in node order from cluster 0, in
// chain order, with the free clusters left over at the end, and every entry
// reading back as before. The expectations come from parsing the archive's
// bytes here, by the format's rules, not from the engine's own readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "ArchiveCheck.h"
#include "CliRun.h"
#include "Defragment.h"
#include "DefragmentMove.h"
#include "Requests.h"
#include "TransactionFile.h"
#include "RawArchive.h"
#include "SpaceMap.h"
#include "TestArchive.h"
#include "VFSTree.h"
#include "VfsErrors.h"

using namespace vfs;
using namespace vfs::test;

namespace {

// --- an independent reading of an archive image ------------------------------

struct TParsedNode {
  std::string Path;  // names joined with "\"
  uint32_t Attribs = 0;
  uint32_t FirstCluster = 0;  // 1-based
  uint32_t Size = 0;
  uint32_t UnCompSize = 0;
  std::vector<uint32_t> Chain;  // 1-based cluster numbers, as far as the chain goes
  std::vector<uint8_t> Stored;  // the first Size bytes along the chain
  uint64_t RowOffset = 0;       // where the entry's 88-byte record lies in the file
};

struct TParsed {
  uint32_t S = 0, C = 0, R = 0, L = 0, Act = 0;
  uint64_t TableOffset = 0, EntryOffset = 0, DataOffset = 0;
  std::vector<std::pair<uint32_t, uint32_t>> Rows;  // Used, Next per 0-based row
  std::vector<TParsedNode> Nodes;                   // node order after opening

  const TParsedNode& ByPath(const std::string& path) const {
    for (const auto& n : Nodes)
      if (n.Path == path) return n;
    throw std::runtime_error("no entry " + path);
  }
};

uint8_t ByteAt(const std::vector<uint8_t>& img, uint64_t at) { return at < img.size() ? img[at] : 0; }

TParsed Parse(const std::vector<uint8_t>& img) {
  TParsed p;
  p.S = U32At(img, 4);
  p.C = U32At(img, 8);
  p.R = U32At(img, 12);
  p.L = U32At(img, 44);
  p.Act = U32At(img, 48 + p.L);
  p.TableOffset = 52ull + p.L;
  p.EntryOffset = p.TableOffset + 8ull * p.C;
  p.DataOffset = p.EntryOffset + 88ull * p.R;
  for (uint32_t i = 0; i < p.C; ++i)
    p.Rows.push_back({U32At(img, p.TableOffset + 8ull * i), U32At(img, p.TableOffset + 8ull * i + 4)});
  // One 88-byte record: its fields, its chain as the rows give it, and the
  // bytes that chain holds.
  auto parseRecord = [&](const uint8_t* row, const std::string& prefix, uint64_t rowOffset) {
    TParsedNode n;
    std::string name;
    for (uint32_t k = 0; k < 65 && row[k] != 0; ++k) name += char(row[k]);
    n.Path = prefix.empty() ? name : prefix + "\\" + name;
    n.Attribs = LoadU32(row + 68);
    n.FirstCluster = LoadU32(row + 76);
    n.Size = LoadU32(row + 80);
    n.UnCompSize = LoadU32(row + 84);
    n.RowOffset = rowOffset;
    uint32_t number = n.FirstCluster;
    std::set<uint32_t> seen;
    while (number >= 1 && number <= p.C && seen.insert(number).second) {
      n.Chain.push_back(number);
      number = p.Rows[number - 1].second;
      if (number == ChainEnd) break;
    }
    for (uint32_t k = 0; k < n.Size; ++k) {
      size_t c = k / p.S;
      if (c >= n.Chain.size()) break;
      n.Stored.push_back(ByteAt(img, p.DataOffset + uint64_t(n.Chain[c] - 1) * p.S + k % p.S));
    }
    return n;
  };
  for (uint32_t slot = 0; slot < p.R; ++slot) {
    uint64_t at = p.EntryOffset + 88ull * slot;
    if (img[at] != 0) p.Nodes.push_back(parseRecord(&img[at], "", at));
  }
  for (size_t i = 0; i < p.Nodes.size(); ++i) {
    if (!HasAttr(p.Nodes[i].Attribs, vfaDirectory)) continue;
    const TParsedNode dir = p.Nodes[i];
    for (uint32_t r = 0; r < dir.Size / 88; ++r) {
      uint32_t k = r * 88;
      // The start of the record in the file.
      uint64_t at = p.DataOffset + uint64_t(dir.Chain[k / p.S] - 1) * p.S + k % p.S;
      p.Nodes.push_back(parseRecord(dir.Stored.data() + k, dir.Path, at));
    }
  }
  return p;
}

uint32_t ClustersFor(uint32_t size, uint32_t S) { return size == 0 ? 1 : (size + S - 1) / S; }

// What defragmentation must keep: every entry's path, kind, sizes and, for
// files, its stored bytes (directories' records are covered by their children).
std::map<std::string, std::vector<uint8_t>> Contents(const TParsed& p) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& n : p.Nodes) {
    std::vector<uint8_t> key = {uint8_t(n.Attribs)};
    for (uint32_t v : {n.Size, n.UnCompSize})
      for (int b = 0; b < 4; ++b) key.push_back(uint8_t(v >> (8 * b)));
    if (!HasAttr(n.Attribs, vfaDirectory)) key.insert(key.end(), n.Stored.begin(), n.Stored.end());
    out[n.Path] = key;
  }
  return out;
}

// The layout after a full run: the entries, in the given order, each on
// consecutive clusters from cluster 1 on, the free rows in one run at the end.
void ExpectPacked(const TParsed& p, const std::vector<std::string>& order) {
  uint32_t next = 1;
  for (const auto& path : order) {
    SCOPED_TRACE(path);
    const TParsedNode& n = p.ByPath(path);
    uint32_t len = ClustersFor(n.Size, p.S);
    ASSERT_EQ(n.Chain.size(), len);
    for (uint32_t k = 0; k < len; ++k) {
      EXPECT_EQ(n.Chain[k], next + k);
      EXPECT_EQ(p.Rows[next + k - 1].first, 1u);
    }
    EXPECT_EQ(p.Rows[next + len - 2].second, ChainEnd);
    next += len;
  }
  for (uint32_t r = next - 1; r < p.C; ++r) {
    EXPECT_EQ(p.Rows[r].first, 0u) << "row " << r;
    EXPECT_EQ(p.Rows[r].second, 0u) << "row " << r;
  }
  EXPECT_EQ(p.Act, next - 1);
}

std::vector<std::string> ParsedOrder(const TParsed& p) {
  std::vector<std::string> order;
  for (const auto& n : p.Nodes) order.push_back(n.Path);
  return order;
}

std::vector<std::string> SessionOrder(const TVFSFile& a) {
  std::vector<std::string> order;
  for (uint32_t i = 0; i < a.Tree->Count(); ++i)
    if (a.Tree->Node(i).IsLive()) order.push_back(a.Tree->Node(i).Path);
  return order;
}

void Defragment(TVFSFile& a, const std::function<bool()>& abort = {}) {
  DefragmentArchive(a, abort, {});
  a.WriteHeader(false);
}

void DefragmentFile(const std::string& path) {
  auto a = OpenArchive(path);
  Defragment(*a);
}

std::string Source(const TTempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = dir / ("src/" + name);
  WriteBytes(path, bytes);
  return path;
}

// A word of a batch script line, in quotes.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

constexpr uint32_t S = 256;

// Three files at the root, the middle one 3 clusters, and a directory with
// two files; deleting and adding then leaves contiguous entries with gaps.
TRawArchive GappedBase() {
  TRawArchive raw;
  raw.ClusterSize = S;
  raw.NumClusters = 32;
  raw.RootRows = 8;
  raw.SetRoot(0, raw.Put("a.bin", {2, 3}, Pattern(400, 1)));
  raw.SetRoot(1, raw.Put("b.bin", {6, 7, 8}, Pattern(700, 2)));
  auto d1 = raw.Put("d1.bin", {12}, Pattern(10, 3));
  auto d2 = raw.Put("d2.bin", {20, 21}, Pattern(300, 4));
  raw.SetRoot(2, raw.PutDir("dir", {15}, {d1, d2}));
  return raw;
}

}  // namespace

// --- when there is nothing to do ---------------------------------------------

TEST(DefragNotNeeded, GapsBetweenContiguousEntriesChangeNothing) {
  TTempDir dir;
  std::string path = dir / "g.vfs";
  GappedBase().Write(path);
  {
    auto a = OpenArchive(path);
    a->WriteHeader(false);  // a valid digest and hash list, so the run below has nothing to excuse
  }
  auto before = ReadBytes(path);
  auto htBefore = ReadBytes(dir / "g.ht");
  {
    auto a = OpenArchive(path);
    EXPECT_EQ(WorkOutSpaceFigures(*a).FragFiles, 0u);
  }
  TCliResult r = RunCliIn(dir.Path(), {"defrag", path});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Out.find("No Defragmentation is needed."), std::string::npos) << r.Out;
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_EQ(ReadBytes(dir / "g.ht"), htBefore);
}

// --- a full run ----------------------------------------------------------------

namespace {

// A fragmented archive to defragment, what it must hold before, and what
// each case checks beyond the common expectations of a full run.
struct TFullRunCase {
  const char* What;
  std::function<TRawArchive()> Build;
  size_t Nodes;
  uint32_t FragFiles;
  std::vector<std::string> Order;  // empty: the order the archive lists them in
  std::function<void(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after)> Expect;
};

std::vector<TFullRunCase> FullRunCases() {
  return {
      {"every chain packed in node order",
       [] {
         TRawArchive raw;
         raw.ClusterSize = S;
         raw.NumClusters = 40;
         raw.RootRows = 8;
         // Chains out of order, interleaved, and a directory whose own data is
         // fragmented (3 records over two 256-byte clusters, second before first).
         auto n1 = raw.Put("n1.bin", {30, 4, 17}, Pattern(600, 5));
         auto n2 = raw.Put("empty.bin", {9}, {});
         auto n3 = raw.Put("n3.bin", {1, 2}, Pattern(257, 6));
         auto sub = raw.PutDir("sub", {25}, {});
         raw.SetRoot(0, raw.Put("r1.bin", {12, 11, 10}, Pattern(700, 7)));
         raw.SetRoot(2, raw.PutDir("dir", {22, 5}, {n1, n2, n3, sub}));
         raw.SetRoot(5, raw.Put("r2.bin", {40}, Pattern(256, 8)));
         return raw;
       },
       7, 3, {},  // r1, dir, n1
       [](const std::vector<uint8_t>&, const std::vector<uint8_t>& img) {
         const TParsed after = Parse(img);
         // The directory's data stays the same length on the same number of clusters.
         EXPECT_EQ(after.ByPath("dir").Size, 4u * 88);
         EXPECT_EQ(after.ByPath("dir").Chain, (std::vector<uint32_t>{4, 5}));
         // Root rows stay in their slots.
         EXPECT_EQ(after.ByPath("r2.bin").RowOffset, after.EntryOffset + 88 * 5);
         EXPECT_EQ(after.ByPath("dir\\n1.bin").Stored, Pattern(600, 5));
         EXPECT_EQ(after.ByPath("r1.bin").Stored, Pattern(700, 7));
         EXPECT_TRUE(after.ByPath("dir\\empty.bin").Stored.empty());
       }},
      {"a chain whose second cluster lies before its first",
       [] {
         TRawArchive raw;
         raw.ClusterSize = S;
         raw.NumClusters = 8;
         raw.RootRows = 4;
         raw.SetRoot(0, raw.Put("a.bin", {5, 2}, Pattern(500, 1)));
         raw.SetRoot(1, raw.Put("b.bin", {1}, Pattern(50, 2)));
         return raw;
       },
       2, 1, {"a.bin", "b.bin"},
       [](const std::vector<uint8_t>& image, const std::vector<uint8_t>& img) {
         const TParsed before = Parse(image), after = Parse(img);
         EXPECT_EQ(after.ByPath("a.bin").Chain, (std::vector<uint32_t>{1, 2}));
         EXPECT_EQ(after.ByPath("b.bin").Chain, (std::vector<uint32_t>{3}));
         // The data itself sits where the chain says: a.bin's first 256 bytes in cluster 1.
         EXPECT_EQ(Slice(img, after.DataOffset, S), Slice(Pattern(500, 1), 0, S));
         // b.bin's first cluster moved: its root row is rewritten with only FirstCluster changed.
         auto bRow = Slice(img, after.ByPath("b.bin").RowOffset, 88);
         EXPECT_EQ(LoadU32(&bRow[76]), 3u);
         StoreU32(&bRow[76], 1);
         EXPECT_EQ(bRow, Slice(image, before.ByPath("b.bin").RowOffset, 88));
       }},
      {"a nested first cluster moved rewrites its directory in place",
       [] {
         TRawArchive raw;
         raw.ClusterSize = S;
         raw.NumClusters = 12;
         raw.RootRows = 4;
         // The directory is already at cluster 1; its children are not.
         auto x = raw.Put("x.bin", {7}, Pattern(100, 1));
         auto y = raw.Put("y.bin", {3, 4}, Pattern(300, 2));
         raw.SetRoot(0, raw.PutDir("dir", {1}, {x, y}));
         return raw;
       },
       3, 0, {"dir", "dir\\x.bin", "dir\\y.bin"},
       [](const std::vector<uint8_t>& image, const std::vector<uint8_t>& img) {
         const TParsed before = Parse(image), after = Parse(img);
         // The directory kept its chain and its size: its own row is untouched.
         EXPECT_EQ(Slice(img, after.EntryOffset, 88), Slice(image, before.EntryOffset, 88));
         // Its data holds the children's records with only FirstCluster changed.
         auto data = Slice(img, after.DataOffset, 176);
         auto expected = Slice(image, before.DataOffset, 176);
         StoreU32(&expected[76], 2);
         StoreU32(&expected[88 + 76], 3);
         for (size_t r = 0; r < 2; ++r)  // dates of rewritten records are the engine's to stamp
           for (size_t b = 72; b < 76; ++b) data[r * 88 + b] = expected[r * 88 + b];
         EXPECT_EQ(data, expected);
       }},
      {"directories placed like files, with their own data",
       [] {
         TRawArchive raw;
         raw.ClusterSize = 128;
         raw.NumClusters = 24;
         raw.RootRows = 4;
         auto inner = raw.Put("deep.bin", {2, 24}, Pattern(200, 3));
         auto leaf = raw.PutDir("leaf", {20, 9}, {inner, raw.Put("deep2.bin", {11}, Pattern(5, 4))});
         auto mid = raw.PutDir("mid", {17, 13}, {leaf, raw.Put("m.bin", {6}, Pattern(128, 5))});
         raw.SetRoot(1, raw.Put("first.bin", {15}, Pattern(90, 6)));
         raw.SetRoot(3, raw.PutDir("top", {4, 22}, {mid, raw.Put("t.bin", {1}, Pattern(1, 7))}));
         return raw;
       },
       8, 4, {"first.bin", "top", "top\\mid", "top\\t.bin", "top\\mid\\leaf", "top\\mid\\m.bin",
              "top\\mid\\leaf\\deep.bin", "top\\mid\\leaf\\deep2.bin"},
       {}},
  };
}

}  // namespace

TEST(DefragFullRun, PacksEveryChainInNodeOrderAndKeepsEveryEntry) {
  for (const TFullRunCase& c : FullRunCases()) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    std::string path = dir / "f.vfs";
    c.Build().Write(path);
    const std::vector<uint8_t> image = ReadBytes(path);
    const TParsed before = Parse(image);
    ASSERT_EQ(before.Nodes.size(), c.Nodes);
    {
      auto a = OpenArchive(path);
      ASSERT_TRUE(a->Damage().empty());
      EXPECT_EQ(WorkOutSpaceFigures(*a).FragFiles, c.FragFiles);
    }

    DefragmentFile(path);

    const std::vector<uint8_t> img = ReadBytes(path);
    const TParsed after = Parse(img);
    const std::vector<std::string> order = c.Order.empty() ? ParsedOrder(before) : c.Order;
    EXPECT_EQ(ParsedOrder(after), ParsedOrder(before));
    ExpectPacked(after, order);
    EXPECT_EQ(Contents(after), Contents(before));
    if (c.Expect) c.Expect(image, img);

    auto a = OpenArchive(path);
    EXPECT_TRUE(a->Damage().empty());
    TSpaceFigures f = WorkOutSpaceFigures(*a);
    EXPECT_EQ(f.FragFiles, 0u);
    EXPECT_EQ(f.UnFragFiles, c.Nodes);
    for (uint32_t i = 0; i < a->Tree->Count(); ++i)
      EXPECT_FALSE(IsFragmented(*a, *a->Tree->Node(i).Entry)) << a->Tree->Node(i).Path;
    a.reset();
    TCheckResult check = CheckArchive(path);
    for (const auto& finding : check.Findings) ADD_FAILURE() << finding.Kind << ": " << finding.Message;
  }
}

// --- an abort midway ---------------------------------------------------------

TEST(DefragAbort, LeavesTheEntriesPlacedSoFarPackedAndTheRestReadable) {
  TTempDir dir;
  std::string path = dir / "a.vfs";
  TRawArchive raw;
  raw.ClusterSize = S;
  raw.NumClusters = 24;
  raw.RootRows = 8;
  raw.SetRoot(0, raw.Put("one.bin", {9, 3}, Pattern(400, 1)));
  raw.SetRoot(1, raw.Put("two.bin", {1, 20, 5}, Pattern(600, 2)));
  raw.SetRoot(2, raw.Put("three.bin", {7, 2}, Pattern(300, 3)));
  raw.SetRoot(3, raw.Put("four.bin", {12, 11}, Pattern(512, 4)));
  raw.Write(path);
  const TParsed before = Parse(ReadBytes(path));
  {
    auto a = OpenArchive(path);
    int asked = 0;
    Defragment(*a, [&] { return ++asked > 2; });  // two nodes placed, then stop
    EXPECT_EQ(asked, 3);
  }
  const TParsed after = Parse(ReadBytes(path));
  EXPECT_EQ(after.ByPath("one.bin").Chain, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(after.ByPath("two.bin").Chain, (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(Contents(after), Contents(before));
  EXPECT_EQ(after.Act, before.Act);

  auto a = OpenArchive(path);
  EXPECT_TRUE(a->Damage().empty());
  EXPECT_FALSE(a->IsReadOnly());
  EXPECT_EQ(StoredContents(*a, "three.bin"), Pattern(300, 3));
  EXPECT_EQ(StoredContents(*a, "four.bin"), Pattern(512, 4));
  a.reset();
  TCheckResult check = CheckArchive(path);
  EXPECT_TRUE(check.Findings.empty()) << check.Findings[0].Kind << ": " << check.Findings[0].Message;
}

// --- loops are refused before the first move --------------------------------

TEST(DefragLoops, DamagedOnOpenIsRefusedWithoutAByteChanged) {
  for (uint32_t loopLength : {1u, 2u, 3u}) {
    SCOPED_TRACE(loopLength);
    TTempDir dir;
    std::string path = dir / "l.vfs";
    TRawArchive raw;
    raw.ClusterSize = S;
    raw.NumClusters = 16;
    raw.RootRows = 4;
    raw.SetRoot(0, raw.Put("ok.bin", {9}, Pattern(10, 1)));
    std::vector<uint32_t> chain = {12, 4, 7};
    chain.resize(loopLength);
    raw.SetRoot(1, raw.Put("loop.bin", chain, Pattern(S * 4, 2)));
    raw.SetRow(chain.back(), 1, chain.front());
    raw.Write(path);
    auto before = ReadBytes(path);
    {
      auto a = OpenArchive(path);
      EXPECT_THROW(DefragmentArchive(*a, {}, {}), EVFSError);
    }
    EXPECT_EQ(ReadBytes(path), before);
    TCliResult r = RunCliIn(dir.Path(), {"defrag", path});
    EXPECT_NE(r.Code, 0) << r.Out << r.Err;
    EXPECT_EQ(ReadBytes(path), before);
  }
}

TEST(DefragLoops, LoopInAWritableArchiveIsRefusedBeforeAnyMove) {
  // Rows changed in memory only, as a fault would leave them: the placing
  // walk must not start.
  struct Case {
    const char* what;
    uint32_t from, to;  // 0-based rows of the chain 5, 1, 9, 3 (numbers 6, 2, 10, 4)
  };
  const Case cases[] = {{"a cluster naming itself", 1, 1},
                        {"back to the first", 3, 0},
                        {"into the middle", 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    std::string path = dir / "m.vfs";
    TRawArchive raw;
    raw.ClusterSize = S;
    raw.NumClusters = 16;
    raw.RootRows = 4;
    raw.SetRoot(0, raw.Put("first.bin", {12}, Pattern(10, 1)));
    const std::vector<uint32_t> chain = {6, 2, 10, 4};
    raw.SetRoot(1, raw.Put("loop.bin", chain, Pattern(S * 4, 2)));
    raw.Write(path);
    auto before = ReadBytes(path);
    auto a = OpenArchive(path);
    ASSERT_TRUE(a->Damage().empty());
    a->SetClusterRow(chain[c.from] - 1, 1, chain[c.to]);
    EXPECT_THROW(DefragmentArchive(*a, {}, {}), EVFSError);
    a.reset();
    EXPECT_EQ(ReadBytes(path), before);
  }
}

// --- slots reused within one session ---------------------------------------

namespace {

// Root files a and b, a directory and its files; a and b deleted, so files
// added to the directory take node slots before it, and the directory's data
// moves to cluster 1, the place the first new file will be laid at.
struct TReusedSlots {
  TTempDir dir;
  std::string path = dir / "s.vfs";
  std::map<std::string, std::vector<uint8_t>> files;

  void Build(TVFSFile& a) {
    TVFSTree& t = *a.Tree;
    auto add = [&](int32_t parent, const std::string& prefix, const std::string& name,
                   std::vector<uint8_t> bytes) {
      t.AddFile(parent, Source(dir, name, bytes));
      files[prefix + name] = std::move(bytes);
    };
    add(-1, "", "a.bin", RandomBytes(300, 1));
    add(-1, "", "b.bin", RandomBytes(100, 2));
    uint32_t d = t.FindOrCreateDir(-1, "dir");
    add(int32_t(d), "dir\\", "d1.bin", RandomBytes(700, 3));
    add(int32_t(d), "dir\\", "d2.bin", RandomBytes(200, 4));
    add(-1, "", "tail.bin", RandomBytes(600, 5));
    t.DeleteNode(t.FindPath("a.bin"), false);
    t.DeleteNode(t.FindPath("b.bin"), false);
    t.DeleteNode(t.FindPath("dir\\d2.bin"), false);
    files.erase("a.bin");
    files.erase("b.bin");
    files.erase("dir\\d2.bin");
    // Larger than the gaps: spread over several of them.
    add(int32_t(d), "dir\\", "x.bin", RandomBytes(1100, 6));
    add(int32_t(d), "dir\\", "y.bin", CompressibleBytes(3000, 7));
    a.WriteHeader(false);
  }

  void ExpectFilesRead(TVFSFile& a) {
    for (const auto& [p, bytes] : files) EXPECT_EQ(StoredContents(a, p), bytes) << p;
  }
};

}  // namespace

TEST(DefragReusedSlots, ChildBeforeItsDirectoryReadsBackIdentical) {
  TReusedSlots s;
  CreateArchive(s.path, {.ClusterSize = S, .NumClusters = 64, .RootEntries = 8});
  auto a = OpenArchive(s.path);
  s.Build(*a);
  const std::vector<std::string> order = SessionOrder(*a);
  // The layout the fault needs: new children in slots before their directory.
  ASSERT_EQ(order.front(), "dir\\x.bin");
  const TVFSEntry& dirEntry = *a->Tree->Node(a->Tree->FindPath("dir")).Entry;
  const TVFSEntry& xEntry = *a->Tree->Node(a->Tree->FindPath("dir\\x.bin")).Entry;
  ASSERT_EQ(dirEntry.FirstCluster, 1u);  // where x.bin's first cluster must go
  ASSERT_NE(xEntry.FirstCluster, 1u);
  ASSERT_GT(WorkOutSpaceFigures(*a).FragFiles, 0u);

  Defragment(*a);
  s.ExpectFilesRead(*a);
  EXPECT_EQ(WorkOutSpaceFigures(*a).FragFiles, 0u);
  a.reset();

  ExpectPacked(Parse(ReadBytes(s.path)), order);
  auto b = OpenArchive(s.path);
  EXPECT_TRUE(b->Damage().empty());
  s.ExpectFilesRead(*b);
  b.reset();
  TCheckResult check = CheckArchive(s.path);
  for (const auto& f : check.Findings) ADD_FAILURE() << f.Kind << ": " << f.Path << ": " << f.Message;
}

TEST(DefragReusedSlots, BatchDefragInTheSameSession) {
  TTempDir dir;
  std::string path = dir / "b.vfs";
  CreateArchive(path, {.ClusterSize = S, .NumClusters = 64, .RootEntries = 8});
  std::map<std::string, std::vector<uint8_t>> files = {
      {"a.bin", RandomBytes(300, 1)},  {"b.bin", RandomBytes(100, 2)},  {"d1.bin", RandomBytes(700, 3)},
      {"tail.bin", RandomBytes(600, 5)}, {"x.bin", RandomBytes(1100, 6)}, {"y.bin", RandomBytes(900, 7)}};
  for (const auto& [name, bytes] : files)
    WriteBytes(dir / ((name == "d1.bin" ? "src/dir/" : "src/") + name), bytes);
  auto src = [&](const std::string& n) { return Quoted(dir / ("src/" + n)); };
  WriteText(dir / "script.txt", "add " + src("a.bin") + " " + src("b.bin") + "\n" +
                                    "add " + src("dir") + "\n" +
                                    "add " + src("tail.bin") + "\n" +
                                    "rm a.bin b.bin\n" +
                                    "add --to dir " + src("x.bin") + " " + src("y.bin") + "\n" +
                                    "defrag\n");
  TCliResult r = RunCliIn(dir.Path(), {"batch", path, dir / "script.txt"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  auto a = OpenArchive(path);
  EXPECT_TRUE(a->Damage().empty());
  EXPECT_EQ(WorkOutSpaceFigures(*a).FragFiles, 0u);
  for (const char* n : {"d1.bin", "x.bin", "y.bin"})
    EXPECT_EQ(StoredContents(*a, std::string("dir\\") + n), files[n]) << n;
  EXPECT_EQ(StoredContents(*a, "tail.bin"), files["tail.bin"]);
}

// --- random histories ------------------------------------------------------------

namespace {

// Forty random adds, deletions and new directories; returns the files stored.
std::map<std::string, std::vector<uint8_t>> MakeRandomHistory(TVFSFile& a, const TTempDir& dir, uint32_t seed) {
  std::mt19937 rng(seed);
  std::map<std::string, std::vector<uint8_t>> files;
  TVFSTree& t = *a.Tree;
  int made = 0;
  for (int step = 0; step < 40; ++step) {
    std::vector<uint32_t> live, dirs;
    for (uint32_t i = 0; i < t.Count(); ++i)
      if (t.Node(i).IsLive()) {
        live.push_back(i);
        if (HasAttr(t.Node(i).Entry->Attribs, vfaDirectory)) dirs.push_back(i);
      }
    uint32_t dice = rng() % 10;
    try {
      if (dice < 2 && !live.empty()) {
        uint32_t victim = live[rng() % live.size()];
        std::string p = t.Node(victim).Path;
        t.DeleteNode(victim, false);
        for (auto it = files.begin(); it != files.end();)
          it = it->first == p || it->first.rfind(p + "\\", 0) == 0 ? files.erase(it) : std::next(it);
      } else if (dice < 3) {
        int32_t parent = dirs.empty() || rng() % 2 ? -1 : int32_t(dirs[rng() % dirs.size()]);
        t.FindOrCreateDir(parent, "d" + std::to_string(made++));
      } else {
        int32_t parent = dirs.empty() || rng() % 3 == 0 ? -1 : int32_t(dirs[rng() % dirs.size()]);
        size_t size = rng() % 700;
        auto bytes = rng() % 3 ? RandomBytes(size, rng()) : CompressibleBytes(size * 20, rng());
        std::string name = "f" + std::to_string(made++) + ".bin";
        t.AddFile(parent, Source(dir, name, bytes));
        std::string prefix = parent == -1 ? "" : t.Node(uint32_t(parent)).Path + "\\";
        files[prefix + name] = bytes;
      }
    } catch (const EVFSError&) {
      // full archive or full root table: the request changes nothing
    }
  }
  a.WriteHeader(false);
  return files;
}

constexpr TGeometry kRandomGeometry{.ClusterSize = 128, .NumClusters = 160, .RootEntries = 10};

}  // namespace

TEST(DefragRandomHistories, PacksAndKeepsEveryFile) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TTempDir dir;
    std::string path = dir / "r.vfs";
    CreateArchive(path, kRandomGeometry);
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> order;
    {
      auto a = OpenArchive(path);
      files = MakeRandomHistory(*a, dir, seed);
      if (seed % 2) {
        order = SessionOrder(*a);
        Defragment(*a);
      }
    }
    const TParsed before = Parse(ReadBytes(path));
    if (!(seed % 2)) {
      order = ParsedOrder(before);
      DefragmentFile(path);
    }
    const TParsed after = Parse(ReadBytes(path));
    ExpectPacked(after, order);
    if (!(seed % 2)) {
      EXPECT_EQ(Contents(after), Contents(before));
    }
    auto a = OpenArchive(path);
    EXPECT_TRUE(a->Damage().empty());
    for (const auto& [p, bytes] : files) EXPECT_EQ(StoredContents(*a, p), bytes) << p;
    a.reset();
    TCheckResult check = CheckArchive(path);
    for (const auto& f : check.Findings) ADD_FAILURE() << f.Kind << ": " << f.Path << ": " << f.Message;
    if (HasFailure()) break;
  }
}

// --- the same bytes as the swaps ----------------------------------------------

namespace {

// Stale bytes in every free cluster, as deleted files leave them; with
// toEnd, also in the free clusters past the file's end.
void SoilFreeClusters(const std::string& path, bool toEnd) {
  std::vector<uint8_t> img = ReadBytes(path);
  const TParsed p = Parse(img);
  for (uint32_t r = 0; r < p.C; ++r) {
    const uint64_t at = p.DataOffset + uint64_t(r) * p.S;
    if (p.Rows[r].second != 0 || (!toEnd && at + p.S > img.size())) continue;
    if (img.size() < at + p.S) img.resize(at + p.S);
    const std::vector<uint8_t> stale = Pattern(p.S, 100 + r);
    std::copy(stale.begin(), stale.end(), img.begin() + long(at));
  }
  WriteBytes(path, img);
}

struct TSameBytesFixture {
  std::string What;
  std::function<void(const TTempDir& dir, const std::string& path)> Make;
};

std::vector<TSameBytesFixture> SameBytesFixtures() {
  std::vector<TSameBytesFixture> out;
  for (const TFullRunCase& c : FullRunCases()) {
    auto build = c.Build;
    out.push_back({c.What, [build](const TTempDir&, const std::string& path) { build().Write(path); }});
    out.push_back({std::string(c.What) + ", stale bytes in the free clusters",
                   [build](const TTempDir&, const std::string& path) {
                     build().Write(path);
                     SoilFreeClusters(path, true);
                   }});
  }
  for (uint32_t seed : {3u, 4u, 7u, 10u})
    out.push_back({"random history " + std::to_string(seed), [seed](const TTempDir& dir, const std::string& path) {
                     CreateArchive(path, kRandomGeometry);
                     auto a = OpenArchive(path);
                     MakeRandomHistory(*a, dir, seed);
                   }});
  out.push_back({"children in slots before their directory", [](const TTempDir&, const std::string& path) {
                   TReusedSlots s;
                   CreateArchive(path, {.ClusterSize = S, .NumClusters = 64, .RootEntries = 8});
                   auto a = OpenArchive(path);
                   s.Build(*a);
                 }});
  return out;
}

// The ways a defragmentation is carried out: whole, through the request
// committing after every node, and with every page written early.
struct TDefragWay {
  const char* What;
  uint64_t CommitEveryBytes;  // 0: DefragmentArchive in one go
  size_t Budget;
  uint64_t ChunkBytes;
};

constexpr TDefragWay kWays[] = {
    {"in one go", 0, 32u << 20, 16u << 20},
    {"in one go, every cycle cut into chunks of one cluster", 0, 32u << 20, 1},
    {"committed after every node", 1, 32u << 20, 16u << 20},
    {"committed every 2 KiB, pages written early, chunks of three clusters", 2048, 1, 3 * 128},
};

void DefragmentInOneGo(TVFSFile& a) {
  std::unique_ptr<TPrefixDigest> digest = DefragmentArchive(a, {}, {});
  a.Tree->ForgetDirectoryData();
  a.WriteHeader(false, digest.get());
}

}  // namespace

TEST(DefragSameBytes, EachClusterMovedOnceEndsByteForByteAsTheSwaps) {
  const size_t savedBudget = TTransactionFile::DefaultBudget;
  const uint64_t savedChunk = TDefragMover::ChunkBytes;
  struct TRestore {
    size_t budget;
    uint64_t chunk;
    ~TRestore() {
      TTransactionFile::DefaultBudget = budget;
      TDefragMover::ChunkBytes = chunk;
    }
  } restore{savedBudget, savedChunk};
  for (const TSameBytesFixture& f : SameBytesFixtures())
    for (const TDefragWay& way : kWays) {
      SCOPED_TRACE(f.What + ", " + way.What);
      TTempDir dir;
      const std::string swapped = dir / "swapped.vfs", moved = dir / "moved.vfs";
      f.Make(dir, swapped);
      std::filesystem::copy_file(swapped, moved);
      if (std::filesystem::exists(dir / "swapped.ht")) std::filesystem::copy_file(dir / "swapped.ht", dir / "moved.ht");
      bool needed = true;
      {
        auto a = OpenArchive(swapped);
        needed = WorkOutSpaceFigures(*a).FragFiles > 0;
        if (needed || way.CommitEveryBytes == 0) {
          DefragmentBySwaps(*a);
          a->Tree->ForgetDirectoryData();
          a->WriteHeader(false);
        }
      }
      TTransactionFile::DefaultBudget = way.Budget;
      TDefragMover::ChunkBytes = way.ChunkBytes;
      {
        auto a = OpenArchive(moved);
        if (way.CommitEveryBytes == 0) {
          DefragmentInOneGo(*a);
        } else {
          TRequestControl control;
          control.CommitEveryBytes = way.CommitEveryBytes;
          TRequestOutcome out = DefragmentRequest(*a, control);
          EXPECT_TRUE(out.Ok()) << (out.Errors.empty() ? "" : out.Errors[0]);
          EXPECT_EQ(out.Unneeded, !needed);
        }
      }
      TTransactionFile::DefaultBudget = savedBudget;
      TDefragMover::ChunkBytes = savedChunk;
      EXPECT_TRUE(ReadBytes(moved) == ReadBytes(swapped)) << "the archives differ";
      if (!needed) continue;
      EXPECT_EQ(ReadBytes(dir / "moved.ht"), ReadBytes(dir / "swapped.ht"));
      TCheckResult check = CheckArchive(moved);
      for (const auto& finding : check.Findings) ADD_FAILURE() << finding.Kind << ": " << finding.Message;
      if (HasFailure()) return;
    }
}
