// Repairing damaged archives: each kind of damage is cut down to what still
// reads, clusters nothing reaches are freed, the count, digest and hash list
// are put right; afterwards check finds nothing and the archive can be
// changed again. A dry run reports the same and writes nothing; a sound
// archive keeps every byte; a failed write leaves the archive as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#include "ArchiveBytes.h"
#include "ArchiveCheck.h"
#include "CliRun.h"
#include "FaultInjection.h"
#include "Journal.h"
#include "RawArchive.h"
#include "Repair.h"
#include "Requests.h"
#include "TestArchive.h"
#include "VFSTree.h"

using namespace vfs;
using namespace vfs::test;
namespace fs = std::filesystem;

namespace {

// Both sizes also stand as plain numbers inside the expected texts, such as "cut to 512 bytes" for
// two clusters, so changing S means rewriting those texts too.
constexpr uint32_t S = 256;
// Valid cluster numbers run from 1 to C, so C + 1 = 257 is the first one outside; the texts that
// say "(1..256)" depend on this value.
constexpr uint32_t C = 256;
constexpr uint32_t kOutside = 300;  // a cluster number past the table

// The base of every case: good.txt in cluster 1 at root slot 0.
TRawArchive Base() {
  TRawArchive raw;
  raw.ClusterSize = S;
  raw.NumClusters = C;
  raw.RootRows = 8;
  // good.txt takes root slot 0 and cluster 1, so the cases start at slot 1 and cluster 2, and each
  // expected count of clusters in use includes one for it.
  raw.SetRoot(0, raw.Put("good.txt", {1}, Bytes("good bytes")));
  return raw;
}

// Asking for more bytes than there are gives them all, because n is capped at the size.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(std::min(n, bytes.size())));
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds a chain of consecutive clusters: Run(2, 3) gives {2, 3, 4}.
std::vector<uint32_t> Run(uint32_t first, uint32_t count) {
  std::vector<uint32_t> chain;
  for (uint32_t k = 0; k < count; ++k) chain.push_back(first + k);
  return chain;
}

// A compressed file of three pieces, stored from cluster 2 on.
struct TCompressed {
  // Data must stay declared before Stored: members are initialised in the order of declaration,
  // and Stored is computed from Data.
  std::vector<uint8_t> Data = CompressibleBytes(120000, 7);
  bytes::TExpected Stored = bytes::ExpectedStorage(Data);
  std::vector<uint32_t> PieceEnds;  // where each piece ends in the stored bytes
  uint32_t Clusters = 0;

  // Walks the stored bytes piece by piece. Each piece is a 4-byte length followed by that many
  // bytes, so adding 4 plus the length lands on the next piece, and that offset is recorded as the
  // end of the one just passed.
  TCompressed() {
    for (size_t at = 0; at < Stored.Stored.size();) {
      at += 4 + LoadU32(&Stored.Stored[at]);
      PieceEnds.push_back(uint32_t(at));
    }
    // Rounds up to whole clusters: 256 stored bytes take one cluster, 257 take two.
    Clusters = uint32_t((Stored.Stored.size() + S - 1) / S);
    // The cases need three pieces, each longer than a cluster, below cluster 200.
    EXPECT_EQ(PieceEnds.size(), 3u);
    // The second piece has to span several clusters, so that a chain cut in the cluster where it
    // begins can't still hold all of it.
    EXPECT_GT(PieceEnds[1] - PieceEnds[0], 4 * S);
    // The chain starts at cluster 2, so Clusters + 1 is its last cluster. Keeping that below 200
    // leaves 200 to 202 free for later.bin in the case where one chain runs into another.
    EXPECT_LT(Clusters + 1, 200u);
  }
  // Stores the bytes and returns the entry without giving it a root slot; the caller does that
  // with SetRoot. Passing another uncompSize records a wrong length over sound data.
  TRawEntry Put(TRawArchive& raw, uint32_t uncompSize = 120000) const {
    return raw.Put("c.bin", Run(2, Clusters), Stored.Stored, vfaFile | vfaCompressed, uncompSize);
  }
  // The cluster number holding stored byte at.
  static uint32_t ClusterOf(uint32_t at) { return 2 + at / S; }
};

const TCompressed& Compressed() {
  // Built on the first call and then shared, so the expectations in the constructor are checked
  // once, inside whichever test calls Cases() first.
  static const TCompressed c;
  return c;
}

std::string N(uint64_t n) { return std::to_string(n); }

// The whole-archive lines that follow the entries' own. The fixtures'
// digests are cleared, which is not wrong: the commit computes them.
std::vector<TRepairChange> Tail(uint32_t freed, uint32_t actBefore, uint32_t actAfter) {
  // Gives the lines in the order the repair reports them and leaves out those with nothing to say.
  // Tail(1, 4, 3) gives the freed cluster, the new count and the hash list; Tail(0, 2, 2) gives
  // the hash list alone. An empty Path marks a line about the whole archive.
  std::vector<TRepairChange> lines;
  if (freed) lines.push_back({"", "freed " + N(freed) + (freed == 1 ? " cluster" : " clusters") + " that no entry reaches"});
  if (actBefore != actAfter) lines.push_back({"", "Act_Num_Clusters " + N(actBefore) + " -> " + N(actAfter)});
  lines.push_back({"", "rewrote the hash list"});
  return lines;
}

// One kind of damage and what the repair must make of it. make changes the base archive before it
// is laid out as bytes, while cutFile works on those bytes, for damage that only the length of the
// file can show.
struct RepairCase {
  const char* what;
  std::function<void(TRawArchive&)> make;
  // Written with backslashes like the paths in reads and gone; the test turns them into slashes
  // before comparing, as the repair reports paths that way.
  std::vector<TRepairChange> changes;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> reads;  // afterwards, besides good.txt
  std::vector<std::string> gone;
  std::function<void(std::vector<uint8_t>&)> cutFile = {};  // changes the image after it is laid out
};

std::vector<RepairCase> Cases() {
  const TCompressed& cz = Compressed();
  // Offset in the stored bytes where piece 0 ends and piece 1 begins.
  const uint32_t e0 = cz.PieceEnds[0];
  // The cluster holding the first byte of piece 1. With its link cut, piece 0 still reads whole
  // and piece 1 doesn't, so exactly e0 stored bytes can be kept.
  const uint32_t breakInPiece1 = TCompressed::ClusterOf(e0);  // its link is cut
  // Puts bad.bin in root slot 1 and returns its entry, so that a case can change a field such as
  // Size or FirstCluster and set the same slot again.
  auto bad = [](TRawArchive& r, const std::vector<uint32_t>& chain, uint32_t size, uint8_t seed = 2) {
    TRawEntry e = r.Put("bad.bin", chain, Pattern(size, seed));
    r.SetRoot(1, e);
    return e;
  };
  // Puts the lines about entries before those about the whole archive, which is the order the
  // comparison demands.
  auto tail = [](std::vector<TRepairChange> entries, std::vector<TRepairChange> rest) {
    entries.insert(entries.end(), rest.begin(), rest.end());
    return entries;
  };
  std::vector<RepairCase> cases;
  // Clusters 2 and 3 still read, which makes 512 bytes. Cluster 4 is in use but no longer reached,
  // so one cluster is freed and the count goes from 4 (good.txt and three) to 3.
  cases.push_back({"a link outside the table",
                   [=](TRawArchive& r) { bad(r, {2, 3, 4}, 3 * S), r.SetRow(3, 1, kOutside); },
                   tail({{"bad.bin", "cut to 512 bytes: its chain links outside the table at cluster 3"}}, Tail(1, 4, 3)),
                   {{"bad.bin", Prefix(Pattern(3 * S, 2), 2 * S)}}, {}});
  // SetRow(3, 0, 0) marks cluster 3 as not in use. The recorded count is then already 2, so the
  // repair neither frees a cluster nor corrects the count.
  cases.push_back({"a link to a free cluster",
                   [=](TRawArchive& r) { bad(r, {2, 3}, 2 * S), r.SetRow(3, 0, 0); },
                   tail({{"bad.bin", "cut to 256 bytes: its chain links to the free cluster 3 at cluster 2"}}, Tail(0, 2, 2)),
                   {{"bad.bin", Prefix(Pattern(2 * S, 2), S)}}, {}});
  // Size asks for three clusters, but the chain comes back to cluster 2 at once. The repeated
  // cluster counts a single time, so 256 bytes remain.
  cases.push_back({"a loop of length 1",
                   [=](TRawArchive& r) { bad(r, {2}, 3 * S), r.SetRow(2, 1, 2); },
                   tail({{"bad.bin", "cut to 256 bytes: its chain loops back to cluster 2 at cluster 2"}}, Tail(0, 2, 2)),
                   {{"bad.bin", Prefix(Pattern(3 * S, 2), S)}}, {}});
  // The chain 2, 3, 4 returns to 2 while Size needs five clusters. The three distinct ones give
  // 768 bytes, and all of them stay in use.
  cases.push_back({"a loop of length 3",
                   [=](TRawArchive& r) { bad(r, {2, 3, 4}, 5 * S), r.SetRow(4, 1, 2); },
                   tail({{"bad.bin", "cut to 768 bytes: its chain loops back to cluster 2 at cluster 4"}}, Tail(0, 4, 4)),
                   {{"bad.bin", Prefix(Pattern(5 * S, 2), 3 * S)}}, {}});
  // Ten bytes need only cluster 2, so the loop costs no data: Size stays, the chain is ended at
  // cluster 2 and cluster 3 is freed. The text therefore says "now ends at" and not "cut to".
  cases.push_back({"a loop after the clusters Size needs",
                   [=](TRawArchive& r) { bad(r, {2, 3}, 10), r.SetRow(3, 1, 2); },
                   tail({{"bad.bin", "its chain now ends at cluster 2: its chain loops back to cluster 2 at cluster 3"}},
                        Tail(1, 3, 2)),
                   {{"bad.bin", Pattern(10, 2)}}, {}});
  // 513 bytes need three clusters and the chain has one. The entry is cut to that whole cluster,
  // not to the 100 bytes once written, so the file reads as those 100 bytes and 156 zeros.
  cases.push_back({"a chain shorter than Size needs",
                   [=](TRawArchive& r) {
                     TRawEntry e = bad(r, {2}, 100);
                     e.Size = 2 * S + 1;
                     r.SetRoot(1, e);
                   },
                   tail({{"bad.bin", "cut to 256 bytes: its chain has only 1 of the 3 clusters its 513 bytes need"}},
                        Tail(0, 2, 2)),
                   {{"bad.bin", Join(Pattern(100, 2), std::vector<uint8_t>(S - 100, 0))}}, {}});
  // Half of cluster 4 is missing from the file. The cluster is given up as a whole, so Size falls
  // to 512 and not to 640.
  cases.push_back({"data past the end of the file",
                   [=](TRawArchive& r) { bad(r, {2, 3, 4}, 3 * S); },
                   tail({{"bad.bin", "cut to 512 bytes: its data in cluster 4 lies beyond the end of the file"}},
                        Tail(1, 4, 3)),
                   {{"bad.bin", Prefix(Pattern(3 * S, 2), 2 * S)}}, {},
                   [](std::vector<uint8_t>& image) { image.resize(image.size() - S / 2); }});
  // Only the unused rest of cluster 2 is missing: the ten bytes of bad.bin are still there and 256
  // - 10 = 246 are not. The file is made longer and no entry is changed.
  cases.push_back({"a file that ends inside the last cluster in use",
                   [=](TRawArchive& r) { bad(r, {2}, 10); },
                   {{"", "extended the file by 246 bytes to the end of cluster 2"}, {"", "rewrote the hash list"}},
                   {{"bad.bin", Pattern(10, 2)}}, {},
                   [](std::vector<uint8_t>& image) { image.resize(image.size() - (S - 10)); }});
  // The entry in the earlier root slot keeps the shared cluster. bad2.bin was stored later and
  // overwrote cluster 3, so bad.bin keeps its length but its second half reads as bytes of
  // bad2.bin. Clusters 1 to 5 are all still reached, so the count stays at 5.
  cases.push_back({"two entries sharing a cluster",
                   [=](TRawArchive& r) {
                     bad(r, {2, 3}, 2 * S);
                     r.SetRoot(2, r.Put("bad2.bin", {4, 3}, Pattern(2 * S, 3)));
                     r.SetRoot(3, r.Put("fine.bin", {5}, Bytes("fine")));
                   },
                   tail({{"bad2.bin", "cut to 256 bytes: its chain links to cluster 3 of \"bad.bin\" at cluster 4"}},
                        Tail(0, 5, 5)),
                   {{"bad.bin", Join(Prefix(Pattern(2 * S, 2), S), Slice(Pattern(2 * S, 3), S, S))},
                    {"bad2.bin", Prefix(Pattern(2 * S, 3), S)},
                    {"fine.bin", Bytes("fine")}},
                   {}});
  // An entry whose very first cluster belongs to another has nothing left to keep, so it is
  // removed. Cluster 2 still serves bad.bin and isn't freed.
  cases.push_back({"an entry starting on another's cluster",
                   [=](TRawArchive& r) {
                     bad(r, {2}, 10);
                     r.SetRoot(2, {"e2.bin", vfaFile, kFixtureDate, 2, 10, 0});
                   },
                   tail({{"e2.bin", "removed: its first cluster 2 belongs to \"bad.bin\""}}, Tail(0, 2, 2)),
                   {{"bad.bin", Pattern(10, 2)}}, {"e2.bin"}});
  // The two numbers just outside the valid range, 0 below and 257 above. Cluster 2 holds the data
  // but no entry leads to it any more, so it is freed.
  for (uint32_t first : {0u, C + 1}) {
    cases.push_back({"a first cluster outside the table",
                     [=](TRawArchive& r) {
                       TRawEntry e = bad(r, {2}, 10);
                       e.FirstCluster = first;
                       r.SetRoot(1, e);
                     },
                     tail({{"bad.bin", "removed: its first cluster " + N(first) +
                                           " is outside the cluster table (1..256)"}},
                          Tail(1, 2, 1)),
                     {}, {"bad.bin"}});
  }
  // The cluster was already marked free, so removing the entry leaves the count at 1 and frees
  // nothing.
  cases.push_back({"a first cluster that is free",
                   [=](TRawArchive& r) { bad(r, {2}, 10), r.SetRow(2, 0, 0); },
                   tail({{"bad.bin", "removed: its first cluster 2 is free"}}, Tail(0, 1, 1)), {}, {"bad.bin"}});
  // A compressed file can only be cut between pieces. Size becomes e0, the uncompressed length
  // becomes the 50000 bytes piece 0 stands for, and the clusters past those needed for e0 bytes
  // are freed.
  cases.push_back(
      {"a compressed file cut inside its second piece",
       [=](TRawArchive& r) { r.SetRoot(1, cz.Put(r)), r.SetRow(breakInPiece1, 1, kOutside); },
       tail({{"c.bin", "cut to " + N(e0) + " bytes of whole pieces that stand for 50000 bytes: its chain links "
                       "outside the table at cluster " + N(breakInPiece1) +
                       "; piece 1 runs past the bytes that still read"}},
            Tail(cz.Clusters - TVFSFile::ClustersFor(e0, S), 1 + cz.Clusters, 1 + TVFSFile::ClustersFor(e0, S))),
       {{"c.bin", Prefix(cz.Data, 50000)}}, {}});
  // Piece 0 is longer than one cluster, so no whole piece is left. The entry stays as an empty
  // file and keeps cluster 2, which is why Clusters - 1 are freed and two remain in use.
  cases.push_back(
      {"a compressed file cut inside its first piece",
       [=](TRawArchive& r) { r.SetRoot(1, cz.Put(r)), r.SetRow(2, 1, kOutside); },
       tail({{"c.bin", "made an empty file: its chain links outside the table at cluster 2; piece 0 runs past the "
                       "bytes that still read"}},
            Tail(cz.Clusters - 1, 1 + cz.Clusters, 2)),
       {{"c.bin", {}}}, {}});
  cases.push_back(
      {"a compressed file whose second piece doesn't decode",
       [=](TRawArchive& r) {
         TRawEntry e = cz.Put(r);
         std::vector<uint8_t> stored = cz.Stored.Stored;
         // Flips bits in the middle of piece 1, past its 4-byte length. The pieces can still be
         // told apart and the chain is whole, so decompressing is the step that fails.
         stored[e0 + 4 + (cz.PieceEnds[1] - e0) / 2] ^= 0x5A;
         // Put has already stored the sound bytes; this writes the damaged ones over the same
         // chain.
         r.StoreChain(Run(2, cz.Clusters), stored);
         r.SetRoot(1, e);
       },
       tail({{"c.bin", "cut to " + N(e0) + " bytes of whole pieces that stand for 50000 bytes: piece 1 is not a "
                       "valid zlib stream"}},
            Tail(cz.Clusters - TVFSFile::ClustersFor(e0, S), 1 + cz.Clusters, 1 + TVFSFile::ClustersFor(e0, S))),
       {{"c.bin", Prefix(cz.Data, 50000)}}, {}});
  // The clusters a cut gives up go to the next chain that runs through them.
  const uint32_t aKeeps = TVFSFile::ClustersFor(e0, S);
  cases.push_back(
      {"a compressed file whose chain runs into a later file's clusters",
       [=](TRawArchive& r) {
         r.SetRoot(1, cz.Put(r));
         r.SetRoot(2, r.Put("later.bin", {200, 201, 202}, Pattern(3 * S, 4)));
         // The link skips cluster 200 and joins later.bin's chain at 201, so c.bin's walk covers 2
         // to breakInPiece1 and then 201 and 202. That is breakInPiece1 - 1 clusters plus 2, the
         // number in the expected text. Cutting c.bin to piece 0 gives 201 and 202 back, so
         // later.bin keeps all its data.
         r.SetRow(breakInPiece1, 1, 201);
       },
       tail({{"c.bin", "cut to " + N(e0) + " bytes of whole pieces that stand for 50000 bytes: its chain has only " +
                       N(breakInPiece1 - 1 + 2) + " of the " + N(cz.Clusters) + " clusters its " +
                       N(cz.Stored.Stored.size()) + " bytes need; piece 1 runs past the bytes that still read"}},
            Tail(cz.Clusters - aKeeps, 1 + cz.Clusters + 3, 1 + aKeeps + 3)),
       {{"c.bin", Prefix(cz.Data, 50000)}, {"later.bin", Pattern(3 * S, 4)}}, {}});
  cases.push_back({"a Size far beyond the file",
                   [=](TRawArchive& r) {
                     TRawEntry e = bad(r, {2}, 100);
                     // 4294967280 bytes need 16777216 clusters. Rounding up by adding 255 in 32
                     // bits would wrap to 239 and give 0 clusters, so the expected number also
                     // shows that the sum doesn't overflow.
                     e.Size = 0xFFFFFFF0u;
                     r.SetRoot(1, e);
                   },
                   tail({{"bad.bin", "cut to 256 bytes: its chain has only 1 of the 16777216 clusters its 4294967280 "
                                     "bytes need"}},
                        Tail(0, 2, 2)),
                   {{"bad.bin", Join(Pattern(100, 2), std::vector<uint8_t>(S - 100, 0))}}, {}});
  // All the data is sound and only the recorded length is one too high, so the field is corrected
  // and no cluster changes hands.
  cases.push_back({"a compressed file that records the wrong length",
                   [=](TRawArchive& r) { r.SetRoot(1, cz.Put(r, 120001)); },
                   tail({{"c.bin", "UnCompSize 120001 -> 120000: its pieces decompress to 120000 bytes, not the "
                                   "120001 it records"}},
                        Tail(0, 1 + cz.Clusters, 1 + cz.Clusters)),
                   {{"c.bin", cz.Data}}, {}});
  // Makes files of 20 bytes in clusters 12, 13 and so on, each with its own pattern, and returns
  // their entries for PutDir to store as records. Clusters 10 and 11 are left for the directory
  // itself.
  auto children = [](TRawArchive& r, uint32_t count) {
    std::vector<TRawEntry> rows;
    for (uint32_t k = 0; k < count; ++k)
      rows.push_back(r.Put("c" + N(k) + ".txt", {12 + k}, Pattern(20, uint8_t(10 + k))));
    return rows;
  };
  // Four records of 88 bytes take 352 bytes in clusters 10 and 11. Cluster 10 holds two whole
  // records (176 bytes) and 80 bytes of the third. Losing the other two records leaves clusters
  // 11, 14 and 15 unreached, so three are freed and the count goes from 7 to 4.
  cases.push_back({"a directory whose chain breaks in its third record",
                   [=](TRawArchive& r) {
                     r.SetRoot(1, r.PutDir("d", {10, 11}, children(r, 4)));
                     r.SetRow(10, 1, kOutside);
                   },
                   tail({{"d", "cut to 176 bytes: its chain links outside the table at cluster 10"}}, Tail(3, 7, 4)),
                   {{"d\\c0.txt", Pattern(20, 10)}, {"d\\c1.txt", Pattern(20, 11)}},
                   {"d\\c2.txt", "d\\c3.txt"}});
  // 100 bytes are one record of 88 and 12 left over, which can't be a record, so the size is
  // rounded down and the one child stays.
  cases.push_back({"a directory whose size is no whole number of records",
                   [=](TRawArchive& r) {
                     TRawEntry d = r.PutDir("d", {10}, children(r, 1));
                     d.Size = 100;
                     r.SetRoot(1, d);
                   },
                   tail({{"d", "cut to 88 bytes: its 100 bytes are not a whole number of 88-byte records"}},
                        Tail(0, 3, 3)),
                   {{"d\\c0.txt", Pattern(20, 10)}}, {}});
  // The directory's only record points back at the directory's own cluster. As loop.dir already
  // owns cluster 2, the record is removed, which also keeps the walk from going down for ever.
  cases.push_back({"a directory that holds itself",
                   [=](TRawArchive& r) {
                     TRawEntry self{"self", vfaDirectory, kFixtureDate, 2, 88, 0};
                     r.SetRoot(1, r.PutDir("loop.dir", {2}, {self}));
                   },
                   tail({{"loop.dir\\self", "removed: its first cluster 2 belongs to \"loop.dir\""}}, Tail(0, 2, 2)),
                   {}, {"loop.dir\\self"}});
  cases.push_back({"a broken entry inside a sound directory",
                   [=](TRawArchive& r) {
                     TRawEntry ok = r.Put("ok.txt", {3}, Bytes("nested ok"));
                     TRawEntry broken = r.Put("bad.bin", {4}, Pattern(10, 1));
                     // The data stays in cluster 4 while the entry points elsewhere, so that
                     // cluster is what gets freed.
                     broken.FirstCluster = 999;
                     r.SetRoot(1, r.PutDir("d", {2}, {ok, broken}));
                   },
                   tail({{"d\\bad.bin", "removed: its first cluster 999 is outside the cluster table (1..256)"}},
                        Tail(1, 4, 3)),
                   {{"d\\ok.txt", Bytes("nested ok")}}, {"d\\bad.bin"}});
  // The two records take 176 bytes and fit in cluster 10, so the broken link costs the directory
  // nothing and its children can still be visited. The directory's line comes before its child's.
  // Cluster 14, cut off from c1.bin, is the one freed.
  cases.push_back({"a broken directory whose children are repaired in turn",
                   [=](TRawArchive& r) {
                     TRawEntry c0 = r.Put("c0.txt", {12}, Pattern(20, 10));
                     TRawEntry c1 = r.Put("c1.bin", {13, 14}, Pattern(2 * S, 11));
                     r.SetRoot(1, r.PutDir("d", {10}, {c0, c1}));
                     r.SetRow(10, 1, 11);  // cluster 11 is free
                     r.SetRow(13, 1, 0xFFFFFFFEu);
                   },
                   tail({{"d", "its chain now ends at cluster 10: its chain links to the free cluster 11 at cluster 10"},
                         {"d\\c1.bin", "cut to 256 bytes: its chain links outside the table at cluster 13"}},
                        Tail(1, 5, 4)),
                   {{"d\\c0.txt", Pattern(20, 10)}, {"d\\c1.bin", Prefix(Pattern(2 * S, 11), S)}}, {}});
  // Clusters 20 and 21 form a proper chain that no entry points to; both are freed and the count
  // falls from 3 to 1.
  cases.push_back({"clusters left in use by an interrupted add",
                   [=](TRawArchive& r) { r.SetRow(20, 1, 21), r.SetRow(21, 1, ChainEnd); },
                   Tail(2, 3, 1), {}, {}});
  cases.push_back({"a wrong cluster count",
                   [=](TRawArchive& r) { r.ActNumClusters = 7; }, Tail(0, 7, 1), {}, {}});
  // A single byte that isn't zero makes the digest a recorded value that is wrong, unlike the
  // cleared one of the other fixtures, so it gets a line of its own.
  cases.push_back({"a wrong digest",
                   [=](TRawArchive& r) { r.MD5[3] = 1; },
                   {{"", "rewrote the digest"}, {"", "rewrote the hash list"}}, {}, {}});
  // Fixes the order of the whole-archive lines when all four occur: freed clusters, count, digest,
  // hash list.
  cases.push_back({"a wrong digest beside a leak",
                   [=](TRawArchive& r) { r.MD5[0] = 9, r.SetRow(20, 1, ChainEnd); },
                   {{"", "freed 1 cluster that no entry reaches"}, {"", "Act_Num_Clusters 2 -> 1"},
                    {"", "rewrote the digest"}, {"", "rewrote the hash list"}},
                   {}, {}});
  // The archive itself is sound, and the fixture is written without a hash list beside it. This is
  // also why Tail ends with the hash list line for every other kind of damage.
  cases.push_back({"a missing hash list", [=](TRawArchive&) {}, {{"", "rewrote the hash list"}}, {}, {}});
  return cases;
}

std::string Shown(const std::vector<TRepairChange>& changes) {
  std::string out;
  for (const auto& c : changes) out += "\n  \"" + c.Path + "\": " + c.What;
  return out;
}

// Compares order and number as well as text: the form of std::equal that takes both ends is false
// when the lengths differ.
bool SameChanges(const std::vector<TRepairChange>& a, const std::vector<TRepairChange>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TRepairChange& x, const TRepairChange& y) { return x.Path == y.Path && x.What == y.What; });
}

std::string ShownPath(const std::string& archivePath) {
  std::string s = archivePath;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Gives the findings as text, so that comparing with an empty list prints what was found when the
// test fails.
std::vector<std::string> FindingTexts(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& f : CheckArchive(path).Findings) out.push_back(f.Kind + ": " + f.Path + ": " + f.Message);
  return out;
}

}  // namespace

// Each case is laid out twice from the same bytes, one copy for a dry run and one for a real
// repair. The two must report the same lines, and the repaired copy is then read both through the
// engine and as raw bytes.
TEST(Repair, EachKindOfDamageIsCutToWhatStillReadsAndTheArchiveIsSoundAfterwards) {
  for (RepairCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    TRawArchive raw = Base();
    c.make(raw);
    std::vector<uint8_t> image = raw.Image();
    if (c.cutFile) c.cutFile(image);
    WriteBytes(dir / "a.vfs", image);
    WriteBytes(dir / "dry.vfs", image);
    // Changes the case in place, which is why the loop takes it by a reference that isn't const.
    for (auto& change : c.changes) change.Path = ShownPath(change.Path);

    TRepairOutcome dry = RepairArchive(dir / "dry.vfs", true);
    EXPECT_TRUE(dry.Ok()) << (dry.Errors.empty() ? "" : dry.Errors[0]);
    EXPECT_EQ(ReadBytes(dir / "dry.vfs"), image) << "the dry run wrote to the archive";
    EXPECT_FALSE(fs::exists(dir / "dry.ht"));
    EXPECT_FALSE(fs::exists(JournalPathOf(dir / "dry.vfs")));

    TRepairOutcome out = RepairArchive(dir / "a.vfs", false);
    // Fatal, as the checks below only make sense on a repaired archive; a failure here ends the
    // whole test, not just this case.
    ASSERT_TRUE(out.Ok()) << (out.Errors.empty() ? "rolled back" : out.Errors[0]);
    EXPECT_TRUE(SameChanges(out.Changes, c.changes))
        << "got:" << Shown(out.Changes) << "\nwanted:" << Shown(c.changes);
    EXPECT_TRUE(SameChanges(dry.Changes, out.Changes)) << "the dry run said:" << Shown(dry.Changes);

    EXPECT_EQ(FindingTexts(dir / "a.vfs"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(JournalPathOf(dir / "a.vfs")));
    auto a = OpenArchive(dir / "a.vfs");
    // The message is built only when the expectation fails, so Damage()[0] isn't touched while the
    // list is empty.
    EXPECT_TRUE(a->Damage().empty()) << a->Damage()[0].Path << ": " << a->Damage()[0].Reason;
    EXPECT_FALSE(a->IsReadOnly());
    EXPECT_EQ(StoredContents(*a, "good.txt"), Bytes("good bytes"));
    for (const auto& [path, bytes] : c.reads) EXPECT_EQ(StoredContents(*a, path), bytes) << path;
    for (const auto& path : c.gone) EXPECT_EQ(a->Tree->FindPath(path), NotFound) << path;

    // Every cut chain's last cluster is zero after the bytes it keeps, as
    // the engine writes a chain.
    const bytes::TRawView view(dir / "a.vfs");
    for (uint32_t n = 0; n < a->Tree->Count(); ++n) {
      // Count() also covers nodes that are no longer live; they are skipped before their Entry is
      // used.
      if (!a->Tree->Node(n).IsLive()) continue;
      const TVFSEntry& e = *a->Tree->Node(n).Entry;
      std::vector<uint32_t> chain = view.Chain(e.FirstCluster);
      // Even an empty file has to keep one cluster, so no live entry may have an empty chain.
      ASSERT_FALSE(chain.empty());
      std::vector<uint8_t> last = view.Cluster(chain.back());
      // Bytes used in the last cluster, from 1 to 256: Size 256 gives 256 and Size 257 gives 1. A
      // plain Size % S would give 0 for a full cluster and demand zeros where data belongs. Size 0
      // is handled apart, as Size - 1 would wrap.
      const size_t used = e.Size == 0 ? 0 : (e.Size - 1) % S + 1;
      EXPECT_TRUE(std::all_of(last.begin() + long(used), last.end(), [](uint8_t b) { return b == 0; }))
          << a->Tree->Node(n).Path;
    }

    // ... and it can be changed again.
    WriteBytes(dir / "new.txt", Bytes("added after the repair"));
    EXPECT_TRUE(AddSources(*a, "", {dir / "new.txt"}).Ok());
    EXPECT_EQ(FindingTexts(dir / "a.vfs"), std::vector<std::string>{});
  }
}

// The three states are built one after another on the same archive, so their order matters: the
// last one clears the digest of the archive the second has filled.
TEST(Repair, ASoundArchiveKeepsEveryByteAndItsModificationTime) {
  TTempDir dir;
  const std::string path = dir / "a.vfs";
  CreateArchive(path, {.ClusterSize = 512, .NumClusters = 400, .RootEntries = 8});
  struct Archive {
    const char* what;
    std::function<void()> make;
  };
  const Archive archives[] = {
      {"a new archive, whose digest covers its header alone", [] {}},
      {"an archive of files and folders",
       [&] {
         WriteBytes(dir / "src/top.bin", RandomBytes(3000, 1));
         WriteBytes(dir / "src/packed.txt", CompressibleBytes(120000, 2));
         WriteBytes(dir / "src/empty", {});
         WriteBytes(dir / "src/sub/deeper/leaf.txt", CompressibleBytes(700, 3));
         auto a = OpenArchive(path);
         // A fatal assertion here leaves only this lambda, and the loop would go on to the repair
         // with whatever was stored.
         ASSERT_TRUE(AddSources(*a, "", {dir / "src/top.bin", dir / "src/packed.txt", dir / "src/empty",
                                         dir / "src/sub"}).Ok());
       }},
      {"an archive whose digest was cleared",
       [&] {
         auto a = OpenArchive(path);
         a->WriteHeader(true);
       }},
  };
  for (const Archive& x : archives) {
    SCOPED_TRACE(x.what);
    x.make();
    const auto before = ReadBytes(path);
    // An archive may have no hash list yet; a repair that finds nothing wrong must not create one
    // either.
    const bool hasList = fs::exists(dir / "a.ht");
    const auto listBefore = hasList ? ReadBytes(dir / "a.ht") : std::vector<uint8_t>{};
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const auto mtime = st.st_mtim;

    // Installed after the archive is made and its time read, so that the writes counted are not
    // those of the setup.
    TFaultInjectingFileSystem counting;
    TInstallFileSystem install(counting);
    TRepairOutcome out = RepairArchive(path, false);
    EXPECT_TRUE(out.Ok()) << (out.Errors.empty() ? "" : out.Errors[0]);
    EXPECT_TRUE(out.Changes.empty()) << Shown(out.Changes);
    // Equal bytes alone wouldn't show a rewrite with the same contents; the write count and the
    // modification time would.
    EXPECT_EQ(counting.Writes(), 0u);
    EXPECT_EQ(ReadBytes(path), before);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, mtime.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, mtime.tv_nsec);
    EXPECT_EQ(fs::exists(dir / "a.ht"), hasList);
    if (hasList) {
      EXPECT_EQ(ReadBytes(dir / "a.ht"), listBefore);
    }
    EXPECT_FALSE(fs::exists(JournalPathOf(path)));
  }
}

// Combines a cut chain with a leaked cluster, so that there are changes of several kinds to hold
// back.
TEST(Repair, ADryRunWritesNothingAtAll) {
  TTempDir dir;
  TRawArchive raw = Base();
  raw.SetRoot(1, raw.Put("bad.bin", {2, 3, 4}, Pattern(3 * S, 2)));
  raw.SetRow(3, 1, kOutside);
  raw.SetRow(30, 1, ChainEnd);  // a leak
  raw.Write(dir / "a.vfs");
  const auto before = ReadBytes(dir / "a.vfs");
  TFaultInjectingFileSystem counting;
  TInstallFileSystem install(counting);
  TRepairOutcome out = RepairArchive(dir / "a.vfs", true);
  EXPECT_TRUE(out.Ok());
  // The cut of bad.bin, the two freed clusters (4 and 30), the count from 5 to 3, and the hash
  // list.
  EXPECT_EQ(out.Changes.size(), 4u) << Shown(out.Changes);
  EXPECT_EQ(counting.Writes(), 0u);
  EXPECT_EQ(ReadBytes(dir / "a.vfs"), before);
  // The archive must be the only thing in the folder, with neither a journal nor a hash list
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator{}), 1)
      << "something was written beside the archive";
}

// Runs the same repair again and again, with the first write failing, then the second, and so on,
// so that a failure is tried at each write the repair makes.
TEST(Repair, AFailedWriteLeavesTheArchiveAsItWas) {
  TTempDir dir;
  TRawArchive raw = Base();
  TRawEntry d = raw.PutDir("d", {10, 11}, {raw.Put("c0.txt", {12}, Pattern(20, 1)), raw.Put("c1.txt", {13}, Pattern(20, 2)),
                                           raw.Put("c2.txt", {14}, Pattern(20, 3))});
  raw.SetRoot(1, d);
  // Three records take 264 bytes, so breaking the chain after cluster 10 loses the third one. With
  // the leaked cluster 40, the repair has to change a directory, the cluster table and the count.
  raw.SetRow(10, 1, kOutside);
  raw.SetRow(40, 1, ChainEnd);
  const auto image = raw.Image();
  // Fail each write in turn until the repair gets through.
  bool succeeded = false;
  for (uint64_t n = 1; n < 200 && !succeeded; ++n) {
    SCOPED_TRACE("write " + N(n));
    WriteBytes(dir / "a.vfs", image);
    // Takes away a list from an earlier round, so that a list found below can only come from this
    // one.
    fs::remove(dir / "a.ht");
    TFaultInjectingFileSystem failing(n, ENOSPC);
    TRepairOutcome out;
    {
      // The scope ends the fault injection before the archive is opened again; playing the journal
      // back needs writes that work.
      TInstallFileSystem install(failing);
      out = RepairArchive(dir / "a.vfs", false);
    }
    // Write n never came, so the repair takes fewer than n writes and has run undisturbed: each of
    // its writes has now failed once.
    if (!failing.Failed()) {
      EXPECT_TRUE(out.Ok()) << (out.Errors.empty() ? "" : out.Errors[0]);
      succeeded = true;
      continue;
    }
    EXPECT_TRUE(out.RolledBack);
    EXPECT_FALSE(out.Errors.empty());
    // A repair that was undone reports no changes, so that a caller doesn't take them for done.
    EXPECT_TRUE(out.Changes.empty());
    // A journal the failure left behind is played back by the next open
    // for changing.
    OpenArchive(dir / "a.vfs", TAccess::Repair).reset();
    EXPECT_EQ(ReadBytes(dir / "a.vfs"), image);
    EXPECT_FALSE(fs::exists(dir / "a.ht"));
    EXPECT_FALSE(fs::exists(JournalPathOf(dir / "a.vfs")));
  }
  // Fails if the loop ran to its limit of 200 without a repair getting through, in which case not
  // all writes were tried.
  EXPECT_TRUE(succeeded);
  EXPECT_TRUE(CheckArchive(dir / "a.vfs").Findings.empty());
}

// Damages a sound archive in 150 random ways and checks what must hold for any damage: the dry run
// and the repair agree, the result opens for changing, and a second repair has nothing to do.
TEST(Repair, RandomDamageIsAlwaysMendedAndTheDryRunForeseesIt) {
  TTempDir dir;
  const std::string sound = dir / "sound.vfs";
  CreateArchive(sound, {.ClusterSize = 256, .NumClusters = 600, .RootEntries = 8});
  WriteBytes(dir / "src/raw.bin", RandomBytes(1500, 1));
  WriteBytes(dir / "src/packed.txt", CompressibleBytes(110000, 2));
  WriteBytes(dir / "src/tiny", Bytes("t"));
  for (int k = 0; k < 6; ++k) WriteBytes(dir / ("src/folder/f" + N(k)), CompressibleBytes(300 + 400 * k, 3 + k));
  WriteBytes(dir / "src/folder/inner/deep.bin", RandomBytes(700, 9));
  {
    auto a = OpenArchive(sound);
    ASSERT_TRUE(AddSources(*a, "", {dir / "src/raw.bin", dir / "src/packed.txt", dir / "src/tiny",
                                    dir / "src/folder"}).Ok());
  }
  const std::vector<uint8_t> image = ReadBytes(sound);
  // Offsets are taken from the sound image, so the hits land where they are meant to even after
  // earlier hits have damaged the copy.
  const bytes::TRawView layout(image);
  // The seed is fixed, so each run makes the same damage and a failing round can be repeated.
  std::mt19937 rng(20261221);
  // A number from 0 to n - 1, or 0 when n is 0, where the remainder would divide by zero.
  auto pick = [&](uint64_t n) { return n ? uint64_t(rng() % n) : 0; };
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + N(round));
    std::vector<uint8_t> bad = image;
    // One to six hits on the same copy, so that different kinds of damage meet.
    for (int hits = 1 + int(pick(6)); hits-- > 0;) {
      switch (pick(4)) {
        case 0: {  // a link of the cluster table
          // A link to 0, an end of chain put too early or too late, some cluster within the table,
          // the first number past it, and a very large one.
          const uint32_t values[] = {0, ChainEnd, uint32_t(1 + pick(layout.C)), layout.C + 1, 0xFFFFFFFEu};
          StoreU32(&bad[layout.ClusterTable + 8 * pick(layout.C) + 4], values[pick(5)]);
          break;
        }
        case 1: {  // a field of a root row: FirstCluster, Size or UnCompSize
          // The three fields are 4 bytes each, at 76, 80 and 84 of the 88-byte row. Four sources
          // were added, so rows 0 to 3 are filled and the fifth pick hits a row that holds no
          // entry.
          const uint64_t at = layout.RootRowOffset(uint32_t(pick(5))) + 76 + 4 * pick(3);
          // Half of the values lie in or just beside the range of cluster numbers, where damage
          // looks plausible; the others can be any 32-bit number.
          StoreU32(&bad[at], pick(2) ? uint32_t(pick(layout.C + 2)) : uint32_t(rng()));
          break;
        }
        case 2:  // a byte of stored data: pieces or directory records
          // The mask is never 0, so the byte does change.
          bad[layout.Data + pick(bad.size() - layout.Data)] ^= uint8_t(1 + pick(255));
          break;
        default:  // the file cut short
          // The cut never goes below the start of the data, so this test leaves what lies before
          // it at full length.
          bad.resize(layout.Data + pick(bad.size() - layout.Data));
      }
    }
    WriteBytes(dir / "a.vfs", bad);
    WriteBytes(dir / "dry.vfs", bad);
    // Both copies start with the same hash list, that of the sound archive. Overwriting has to be
    // allowed because the round before left its own lists behind.
    fs::copy_file(dir / "sound.ht", dir / "a.ht", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "sound.ht", dir / "dry.ht", fs::copy_options::overwrite_existing);

    TRepairOutcome dry = RepairArchive(dir / "dry.vfs", true);
    TRepairOutcome out = RepairArchive(dir / "a.vfs", false);
    EXPECT_EQ(ReadBytes(dir / "dry.vfs"), bad);
    EXPECT_TRUE(SameChanges(dry.Changes, out.Changes)) << "dry:" << Shown(dry.Changes) << "\nreal:" << Shown(out.Changes);
    // Asks for RolledBack and not Ok(), since a repair that went through still reports as errors
    // the findings it can't mend.
    EXPECT_FALSE(out.RolledBack);
    // Only what no repair can mend may be left: names that can't be
    // extracted, and pieces that read but break the format's layout.
    for (const auto& f : CheckArchive(dir / "a.vfs").Findings)
      EXPECT_TRUE(f.Kind == "name" || f.Kind == "pieces") << f.Kind << ": " << f.Path << ": " << f.Message;
    auto a = OpenArchive(dir / "a.vfs");
    EXPECT_TRUE(a->Damage().empty()) << a->Damage()[0].Path << ": " << a->Damage()[0].Reason;
    EXPECT_FALSE(a->IsReadOnly());
    // Closes the archive before it is repaired a second time.
    a.reset();
    // Repaired once, there is nothing more to repair.
    TRepairOutcome again = RepairArchive(dir / "a.vfs", false);
    // Looks at Changes alone, because findings that can't be mended are reported as errors again
    // each time.
    EXPECT_TRUE(again.Changes.empty()) << Shown(again.Changes);
  }
}

// Covers two kinds of failure: a file that isn't an archive, where the error must name the file,
// and an archive that is repaired as far as possible but still has a finding.
TEST(Repair, WhatCantBeRepairedIsAnError) {
  TTempDir dir;
  WriteText(dir / "text.vfs", "not an archive");
  TRepairOutcome out = RepairArchive(dir / "text.vfs", false);
  ASSERT_EQ(out.Errors.size(), 1u);
  EXPECT_NE(out.Errors[0].Message.find(dir / "text.vfs"), std::string::npos) << out.Errors[0];

  // A name that can't be extracted stays; check still names it.
  TRawArchive raw = Base();
  raw.SetRoot(1, raw.Put("..", {2}, Bytes("dots")));
  // A leaked cluster gives the repair something it can mend beside the name it can't.
  raw.SetRow(9, 1, ChainEnd);
  raw.Write(dir / "a.vfs");
  out = RepairArchive(dir / "a.vfs", false);
  EXPECT_FALSE(out.Ok());
  ASSERT_EQ(out.Errors.size(), 1u);
  EXPECT_NE(out.Errors[0].Message.find("name"), std::string::npos) << out.Errors[0];
  // The leak was still freed and reported: a finding that stays makes the outcome an error but
  // doesn't undo the rest.
  EXPECT_EQ(out.Changes.front().What, "freed 1 cluster that no entry reaches");
}

// --- the command line ------------------------------------------------------------

TEST(RepairCli, ReportsEachChangeAndExitsZeroWhenTheArchiveIsSound) {
  TTempDir dir;
  TRawArchive raw = Base();
  raw.SetRoot(1, raw.Put("bad.bin", {2, 3, 4}, Pattern(3 * S, 2)));
  raw.SetRow(3, 1, kOutside);
  raw.Write(dir / "a.vfs");
  const auto before = ReadBytes(dir / "a.vfs");
  const std::string out = dir / "out", err = dir / "err";
  // Reads the output file anew at each call, so it shows the latest command whose output went
  // there and has to be called before the next one runs.
  auto stdoutLines = [&] {
    std::vector<std::string> lines;
    const std::vector<uint8_t> text = ReadBytes(out);
    std::istringstream in(std::string(text.begin(), text.end()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  // Lines about an entry begin with its path in quotes; lines about the whole archive have no
  // prefix, which is how an empty Path is printed.
  const std::vector<std::string> expected = {
      "\"bad.bin\": cut to 512 bytes: its chain links outside the table at cluster 3",
      "freed 1 cluster that no entry reaches", "Act_Num_Clusters 4 -> 3", "rewrote the hash list"};

  TCliResult r = RunCliProcess({"repair", dir / "a.vfs", "--dry-run"}, out, err);
  EXPECT_EQ(r.Code, 0) << r.Err;
  std::vector<std::string> dryRun = expected;
  // The dry run prints the same lines as the real repair and one more at the end.
  dryRun.push_back((dir / "a.vfs") + ": dry run, nothing was written");
  EXPECT_EQ(stdoutLines(), dryRun);
  EXPECT_EQ(ReadBytes(dir / "a.vfs"), before);
  // good.txt itself is sound, but rm is refused while the archive is damaged. This also shows that
  // the dry run mended nothing, and it leaves the file there for the second rm.
  EXPECT_EQ(RunCliProcess({"rm", dir / "a.vfs", "good.txt"}, out, err).Code, 1) << "still damaged";

  r = RunCliProcess({"repair", dir / "a.vfs"}, out, err);
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(stdoutLines(), expected);
  EXPECT_EQ(RunCliProcess({"check", dir / "a.vfs"}, out, err).Code, 0);
  EXPECT_EQ(RunCliProcess({"rm", dir / "a.vfs", "good.txt"}, out, err).Code, 0) << "changeable again";

  // Read after rm has changed the archive, so these are the bytes a repair with nothing to do must
  // keep.
  const auto repaired = ReadBytes(dir / "a.vfs");
  r = RunCliProcess({"repair", dir / "a.vfs"}, out, err);
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(stdoutLines(), std::vector<std::string>{(dir / "a.vfs") + ": nothing to repair"});
  EXPECT_EQ(ReadBytes(dir / "a.vfs"), repaired);

  WriteText(dir / "text.vfs", "not an archive");
  r = RunCliProcess({"repair", dir / "text.vfs"}, out, err);
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("text.vfs"), std::string::npos) << r.Err;
  EXPECT_EQ(RunCliProcess({"repair", "--help"}, out, err).Code, 0);
  const std::vector<uint8_t> help = ReadBytes(out);
  EXPECT_NE(std::string(help.begin(), help.end()).find("corvanta-cli repair [OPTIONS] ARCHIVE"), std::string::npos);
  // Exit code 2 stands for a wrong command line, here a missing archive, and is distinct from the
  // 1 given for a file that can't be repaired.
  EXPECT_EQ(RunCliProcess({"repair"}, out, err).Code, 2);
}
