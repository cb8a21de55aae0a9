#include "ArchiveCheck.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "Codepage1252.h"
#include "HashFile.h"
#include "Journal.h"
#include "Md5Digest.h"
#include "PieceCodec.h"
#include "SafePath.h"
#include "StoredFileReader.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"
#include "WorkerPool.h"

namespace vfs {

namespace {

// The check's stop and progress. Files are decoded on every core; the
// bytes read count up from all of them, and only the caller's thread asks
// to stop and reports.
class TCheckPace {
 public:
  TCheckPace(const TCheckControl& control, uint64_t total)
      : control_(control), total_(total), caller_(std::this_thread::get_id()) {}
  bool Stopped() {
    if (!stopped_.load() && OnCaller() && control_.StopRequested && control_.StopRequested()) stopped_ = true;
    return stopped_.load();
  }
  bool WasStopped() const { return stopped_.load(); }
  void Read(uint64_t bytes) {
    const uint64_t done = done_ += bytes;
    if (OnCaller() && control_.Progress) control_.Progress(std::min(done, total_), total_);
  }

 private:
  bool OnCaller() const { return std::this_thread::get_id() == caller_; }
  const TCheckControl& control_;
  const uint64_t total_;
  const std::thread::id caller_;
  std::atomic<uint64_t> done_{0};
  std::atomic<bool> stopped_{false};
};

bool Md5Of(TFileHandle& file, uint64_t from, uint64_t to, uint8_t out[16], TCheckPace* pace = nullptr) {
  TMd5 md5;
  if (!md5.Valid()) return false;
  std::vector<uint8_t> block(1 << 20);
  for (uint64_t pos = from; pos < to;) {
    if (pace && pace->Stopped()) return false;
    size_t n = size_t(std::min<uint64_t>(block.size(), to - pos));
    size_t got = file.ReadAt(pos, block.data(), n);
    md5.Update(block.data(), got);
    if (pace) pace->Read(got);
    if (got < n) break;
    pos += n;
  }
  return md5.Final(out);
}

void CheckCounts(TVFSFile& a, TCheckResult& r) {
  const auto& rows = a.ClusterRows();
  uint32_t used = 0;
  for (const auto& row : rows)
    if (row.Next != 0) ++used;
  if (used != a.Header.Act_Num_Clusters)
    r.Findings.push_back({"count", "", "Act_Num_Clusters is " + std::to_string(a.Header.Act_Num_Clusters) +
                                           " but " + std::to_string(used) + " cluster rows are in use"});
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
  for (uint32_t i = 0; i < rows.size(); ++i)
    if (rows[i].Next != 0 && !reached[i] && leaked++ == 0) firstLeak = i;
  if (leaked)
    r.Findings.push_back({"leak", "", std::to_string(leaked) + " clusters are in use but no entry reaches them (the first is cluster " +
                                          std::to_string(firstLeak + 1) + ")"});
}

// Pieces that break the format's rule that every piece but the last stands
// for exactly 50000 bytes and none for more; they still read.
class TPieceRules {
 public:
  void Piece(size_t index, uint64_t output) {
    if (index > 0 && last_ != PieceInputSize && broken_.empty())
      broken_ = "piece " + std::to_string(index - 1) + " stands for " + std::to_string(last_) +
                " bytes; every piece but the last stands for exactly " + std::to_string(PieceInputSize);
    last_ = output;
    count_ = index + 1;
  }
  // What broke the rules, once every piece was seen.
  std::string Finding() const {
    if (!broken_.empty() || count_ == 0) return broken_;
    if (last_ == 0 || last_ > PieceInputSize)
      return "its last piece stands for " + std::to_string(last_) + " bytes; a piece stands for 1 to " +
             std::to_string(PieceInputSize);
    return {};
  }

 private:
  uint64_t last_ = 0;
  size_t count_ = 0;
  std::string broken_;
};

// What decoding a sound compressed file finds: damage, and data that reads
// but isn't laid out as the format has it.
std::vector<TCheckFinding> DecodeFindings(TVFSFile& a, uint32_t node) {
  const TVFSEntry& e = *a.Tree->Node(node).Entry;
  std::vector<TCheckFinding> found;
  TPieceRules rules;
  try {
    ReadStoredFile(a, node, [](const uint8_t*, size_t) {},
                   [&](size_t index, uint64_t output) { rules.Piece(index, output); });
    if (std::string broken = rules.Finding(); !broken.empty()) found.push_back({"pieces", "", broken});
  } catch (const EVFSError& err) {
    found.push_back({"data", "", err.what()});
  }
  if (e.Size > e.UnCompSize)
    found.push_back({"pieces", "", "its " + std::to_string(e.Size) + " stored bytes are more than the " +
                                       std::to_string(e.UnCompSize) +
                                       " they stand for; such a file is stored raw"});
  return found;
}

// What the check reads: every compressed file's stored bytes and the
// digested part of the file.
uint64_t BytesToRead(TVFSFile& a, const std::vector<uint32_t>& compressed) {
  uint64_t total = a.FileLength() > FixedHeaderLength ? a.FileLength() - FixedHeaderLength : 0;
  for (uint32_t node : compressed) total += a.Tree->Node(node).Entry->Size;
  return total;
}

std::vector<uint32_t> SoundCompressedFiles(TVFSFile& a) {
  const TVFSTree& tree = *a.Tree;
  std::vector<uint32_t> compressed;
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive() && a.NodeDamage(i).empty() && !HasAttr(tree.Node(i).Entry->Attribs, vfaDirectory) &&
        HasAttr(tree.Node(i).Entry->Attribs, vfaCompressed))
      compressed.push_back(i);
  return compressed;
}

void CheckEntries(TVFSFile& a, const std::vector<uint32_t>& compressed, TCheckPace& pace, TCheckResult& r) {
  const TVFSTree& tree = *a.Tree;
  auto sound = [&](uint32_t i) { return tree.Node(i).IsLive() && a.NodeDamage(i).empty(); };
  // Every compressed file is decoded, on all cores; findings keep node order.
  std::vector<std::vector<TCheckFinding>> decoded(compressed.size());
  ParallelFor(compressed.size(), [&](size_t k) {
    if (pace.Stopped()) return;
    decoded[k] = DecodeFindings(a, compressed[k]);
    pace.Read(tree.Node(compressed[k]).Entry->Size);
  });

  size_t next = 0;
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive()) continue;
    const TVFSEntry& e = *n.Entry;
    std::string path = ShownArchivePath(n.Path);
    std::string reason;
    if (!HostRelativePath(n.Path, &reason))
      r.Findings.push_back({"name", path, "the path has " + reason + " and can't be extracted"});
    if (!sound(i)) continue;  // already listed as chain damage
    if (HasAttr(e.Attribs, vfaDirectory)) {
      if (e.Size % EntryRecordSize != 0)
        r.Findings.push_back({"directory", path, "its data of " + std::to_string(e.Size) +
                                                     " bytes is not a whole number of 88-byte records"});
      continue;
    }
    if (next == compressed.size() || compressed[next] != i) continue;
    for (TCheckFinding& f : decoded[next++]) {
      f.Path = path;
      r.Findings.push_back(std::move(f));
    }
  }
}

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
  std::vector<uint8_t> want = SerializeHashRecords(SortedHashRecords(std::move(expected)));
  if (list.Bytes != want) r.Findings.push_back({"hashlist", "", name + " does not match the archive's files"});
}

void CheckDigest(TVFSFile& a, TCheckPace& pace, TCheckResult& r) {
  uint8_t whole[16], headerOnly[16];
  TFileHandle& f = a.File();
  uint64_t length = f.Size();
  if (!Md5Of(f, FixedHeaderLength, length, whole, &pace)) return;
  if (std::memcmp(whole, a.Header.MD5Sum, 16) == 0) return;
  static const uint8_t zeros[16] = {};
  if (std::memcmp(a.Header.MD5Sum, zeros, 16) == 0) {
    r.Notes.push_back("digest not computed");
    return;
  }
  if (Md5Of(f, FixedHeaderLength, 52ull + a.Header.AditionalInfoLength, headerOnly) &&
      std::memcmp(headerOnly, a.Header.MD5Sum, 16) == 0) {
    r.Notes.push_back("digest not yet computed: the archive is unchanged since it was created");
    return;
  }
  r.Findings.push_back({"digest", "", "MD5Sum does not match the archive's bytes"});
}

}  // namespace

TCheckResult CheckArchive(const std::string& archivePath, const TCheckControl& control) {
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
  for (uint32_t i = 0; i < a.ClusterRows().size(); ++i)
    if (a.ClusterRows()[i].Next != 0) used = std::max<uint64_t>(used, i + 1);
  if (a.DataOffset + used * a.Header.Cluster_Size > length)
    r.Findings.push_back({"geometry", "", "the file ends before the last cluster in use"});
  CheckCounts(a, r);
  const std::vector<uint32_t> compressed = SoundCompressedFiles(a);
  TCheckPace pace(control, BytesToRead(a, compressed));
  CheckEntries(a, compressed, pace, r);
  CheckHashList(a, r);
  CheckDigest(a, pace, r);
  r.Stopped = pace.WasStopped();
  return r;
}

}  // namespace vfs
