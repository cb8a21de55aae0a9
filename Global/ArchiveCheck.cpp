/*
 * Opens an archive read-only and collects what is wrong with it in one result, so that one fault
 * doesn't hide the others. CheckArchive drives the work: if the open fails, that error is the only
 * finding; otherwise it copies the chain damage known after opening, compares the file length with
 * the clusters in use, and runs the four Check functions. They share the open archive and append
 * to the same TCheckResult, so the order of the calls is the order of the findings. Damage goes to
 * Findings, while two harmless digest states go to Notes.
 */
#include "ArchiveCheck.h"

#include <algorithm>
#include <cstring>

#include "Codepage1252.h"
#include "HashFile.h"
#include "Journal.h"
#include "Md5Digest.h"
#include "PieceCodec.h"
#include "SafePath.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"
#include "WorkerPool.h"

namespace vfs {

namespace {

// Hashes the bytes from from up to, but not including, to in blocks of 1 MiB, so memory use
// doesn't grow with the archive. False means that MD5 couldn't be run, not that a digest differs.
bool Md5Of(TFileHandle& file, uint64_t from, uint64_t to, uint8_t out[16]) {
  TMd5 md5;
  if (!md5.Valid()) return false;
  std::vector<uint8_t> block(1 << 20);
  for (uint64_t pos = from; pos < to;) {
    size_t n = size_t(std::min<uint64_t>(block.size(), to - pos));
    size_t got = file.ReadAt(pos, block.data(), n);
    md5.Update(block.data(), got);
    if (got < n) break;
    pos += n;
  }
  return md5.Final(out);
}

// Checks the cluster table in three ways: the number of used rows against the header, rows that
// link to themselves, and used rows outside the chains of live entries. A row with Next 0 counts
// as free throughout.
void CheckCounts(TVFSFile& a, TCheckResult& r) {
  const auto& rows = a.ClusterRows();
  uint32_t used = 0;
  for (const auto& row : rows)
    if (row.Next != 0) ++used;
  if (used != a.Header.Act_Num_Clusters)
    r.Findings.push_back({"count", "", "Act_Num_Clusters is " + std::to_string(a.Header.Act_Num_Clusters) +
                                           " but " + std::to_string(used) + " cluster rows are in use"});
  // Next holds a cluster number counted from 1 while i counts rows from 0, so row 4 with Next 5
  // points at itself. One such row is enough to report, hence the break.
  for (uint32_t i = 0; i < rows.size(); ++i)
    if (rows[i].Next == i + 1) {
      r.Findings.push_back({"loop", "", "Error: Cluster Next = ClusterID = " + std::to_string(i)});
      break;
    }
  std::vector<bool> reached(rows.size(), false);
  const TVFSTree& tree = *a.Tree;
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive())
      for (uint32_t row : a.WholeChain(tree.Node(i).Entry->FirstCluster)) reached[row] = true;
  uint32_t leaked = 0, firstLeak = 0;
  // The increment runs only for a leaked row, and its old value of 0 picks out the first. If rows
  // 6 and 9 are leaked, leaked ends at 2, firstLeak is 6 and the message names cluster 7.
  for (uint32_t i = 0; i < rows.size(); ++i)
    if (rows[i].Next != 0 && !reached[i] && leaked++ == 0) firstLeak = i;
  if (leaked)
    r.Findings.push_back({"leak", "", std::to_string(leaked) + " clusters are in use but no entry reaches them (the first is cluster " +
                                          std::to_string(firstLeak + 1) + ")"});
}

// What decoding a sound compressed file finds, or empty when it decodes to
// the length it records.
std::string DecodeFinding(TVFSFile& a, uint32_t node) {
  const TVFSEntry& e = *a.Tree->Node(node).Entry;
  uint64_t produced = 0;
  try {
    // The sink just adds up lengths, so the decoded contents are not kept. A decoding error
    // arrives as EVFSError and its text becomes the finding.
    a.ReadFileContents(node, [&](const uint8_t*, size_t count) { produced += count; });
  } catch (const EVFSError& err) {
    return err.what();
  }
  if (produced == e.UnCompSize) return {};
  return "its pieces decompress to " + std::to_string(produced) + " bytes, not the " +
         std::to_string(e.UnCompSize) + " it records";
}

void CheckEntries(TVFSFile& a, TCheckResult& r) {
  const TVFSTree& tree = *a.Tree;
  // Nodes with chain damage are left out because CheckArchive has already listed them; decoding
  // them would report the same fault twice.
  auto sound = [&](uint32_t i) { return tree.Node(i).IsLive() && a.NodeDamage(i).empty(); };
  // Every compressed file is decoded, on all cores; findings keep node order.
  std::vector<uint32_t> compressed;
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (sound(i) && !HasAttr(tree.Node(i).Entry->Attribs, vfaDirectory) &&
        HasAttr(tree.Node(i).Entry->Attribs, vfaCompressed))
      compressed.push_back(i);
  // One slot per compressed file lets the workers store results without a lock. They all read
  // through the same archive object, so ReadFileContents has to remain callable from several
  // threads at once.
  std::vector<std::string> decoded(compressed.size());
  ParallelFor(compressed.size(), [&](size_t k) { decoded[k] = DecodeFinding(a, compressed[k]); });

  size_t next = 0;
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive()) continue;
    const TVFSEntry& e = *n.Entry;
    std::string path = ShownArchivePath(n.Path);
    std::string reason;
    // Done before the soundness test, so a bad name is reported even for an entry whose chain is
    // damaged.
    if (!HostRelativePath(n.Path, &reason))
      r.Findings.push_back({"name", path, "the path has " + reason + " and can't be extracted"});
    if (!sound(i)) continue;  // already listed as chain damage
    if (HasAttr(e.Attribs, vfaDirectory)) {
      // Directory data is a row of fixed-size records. With 88-byte records, 264 bytes are three
      // of them, while 200 bytes leave 24 over and are reported.
      if (e.Size % EntryRecordSize != 0)
        r.Findings.push_back({"directory", path, "its data of " + std::to_string(e.Size) +
                                                     " bytes is not a whole number of 88-byte records"});
      continue;
    }
    // compressed is in ascending node order, so one cursor keeps step with i. The cursor moves on
    // at each match, even when the decoding found nothing. With compressed holding 3 and 7, node 3
    // moves next from 0 to 1 and decoded[next - 1] is its own slot 0.
    if (next < compressed.size() && compressed[next] == i && !decoded[next++].empty())
      r.Findings.push_back({"data", path, decoded[next - 1]});
  }
}

// Builds the list that the live file entries call for and compares it with the one on disk. An
// archive without files is expected to have no list, so there a list that exists is the finding.
void CheckHashList(TVFSFile& a, TCheckResult& r) {
  std::vector<TVFSHashRecord> expected;
  const TVFSTree& tree = *a.Tree;
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive() || !HasAttr(n.Entry->Attribs, vfaFile)) continue;
    const TVFSEntry& e = *n.Entry;
    expected.push_back({PathHash(n.Path, e.Name), e.Attribs, e.Size, e.UnCompSize, e.FirstCluster, 1});
  }
  std::string name = HashFileNameOf(a.FileName);
  THashListState list;
  try {
    list = a.HashListOnDisk();  // through a pending journal, the list from before
  } catch (const EVFSError& e) {
    r.Findings.push_back({"hashlist", "", e.what()});
    return;
  }
  if (expected.empty()) {
    if (list.Exists) r.Findings.push_back({"hashlist", "", name + " exists but the archive holds no file"});
    return;
  }
  if (!list.Exists) {
    r.Findings.push_back({"hashlist", "", name + " is missing"});
    return;
  }
  // The comparison is of serialized bytes, so the right records in a different order also count as
  // a mismatch.
  std::vector<uint8_t> want = SerializeHashRecords(SortedHashRecords(std::move(expected)));
  if (list.Bytes != want) r.Findings.push_back({"hashlist", "", name + " does not match the archive's files"});
}

// Tries the explanations from best to worst: a match over everything after the fixed header, a
// cleared digest, a digest of the leading part alone, and only then damage. If MD5 can't be run,
// it adds nothing to the result.
void CheckDigest(TVFSFile& a, TCheckResult& r) {
  uint8_t whole[16], headerOnly[16];
  TFileHandle& f = a.File();
  uint64_t length = f.Size();
  if (!Md5Of(f, FixedHeaderLength, length, whole)) return;
  if (std::memcmp(whole, a.Header.MD5Sum, 16) == 0) return;
  static const uint8_t zeros[16] = {};
  if (std::memcmp(a.Header.MD5Sum, zeros, 16) == 0) {
    r.Notes.push_back("the digest is cleared");
    return;
  }
  // With an AditionalInfoLength of 100 this second digest covers the bytes from FixedHeaderLength
  // up to offset 152, leaving out whatever follows.
  if (Md5Of(f, FixedHeaderLength, 52ull + a.Header.AditionalInfoLength, headerOnly) &&
      std::memcmp(headerOnly, a.Header.MD5Sum, 16) == 0) {
    r.Notes.push_back("digest not yet computed: the archive is unchanged since it was created");
    return;
  }
  r.Findings.push_back({"digest", "", "MD5Sum does not match the archive's bytes"});
}

}  // namespace

TCheckResult CheckArchive(const std::string& archivePath) {
  TCheckResult r;
  TVFSFile a;
  try {
    a.Open(archivePath, true, {}, TAccess::ReadOnly);
  } catch (const EVFSError& e) {
    r.Findings.push_back({"geometry", "", e.what()});
    return r;
  }
  for (const auto& d : a.Damage()) r.Findings.push_back({"chain", ShownArchivePath(d.Path), d.Reason});
  uint64_t length = a.FileLength();
  uint64_t used = 0;
  // used ends as the highest used row plus 1, not as a count of used rows. If only rows 0 and 4
  // are in use it is 5, and with a DataOffset of 1000 and clusters of 4096 bytes the file must
  // have at least 21480 bytes.
  for (uint32_t i = 0; i < a.ClusterRows().size(); ++i)
    if (a.ClusterRows()[i].Next != 0) used = std::max<uint64_t>(used, i + 1);
  if (a.DataOffset + used * a.Header.Cluster_Size > length)
    r.Findings.push_back({"geometry", "", "the file ends before the last cluster in use"});
  CheckCounts(a, r);
  CheckEntries(a, r);
  CheckHashList(a, r);
  CheckDigest(a, r);
  return r;
}

}  // namespace vfs
