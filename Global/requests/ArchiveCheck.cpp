#include "ArchiveCheck.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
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
  void Expect(uint64_t bytes) { total_ += bytes; }
  void Read(uint64_t bytes) {
    const uint64_t done = done_ += bytes, total = total_;
    if (OnCaller() && control_.Progress) control_.Progress(std::min(done, total), total);
  }

 private:
  bool OnCaller() const { return std::this_thread::get_id() == caller_; }
  const TCheckControl& control_;
  std::atomic<uint64_t> total_;
  const std::thread::id caller_;
  std::atomic<uint64_t> done_{0};
  std::atomic<bool> stopped_{false};
};

using TDigest = std::array<uint8_t, 16>;

std::optional<TDigest> Md5Of(TFileHandle& file, uint64_t from, uint64_t to) {
  TMd5 md5;
  if (!md5.Valid()) return std::nullopt;
  std::vector<uint8_t> block(size_t(std::min<uint64_t>(to - from, 1 << 20)));
  for (uint64_t pos = from; pos < to;) {
    size_t n = size_t(std::min<uint64_t>(block.size(), to - pos));
    size_t got = file.ReadAt(pos, block.data(), n);
    md5.Update(block.data(), got);
    if (got < n) break;
    pos += n;
  }
  TDigest digest;
  if (!md5.Final(digest.data())) return std::nullopt;
  return digest;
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
// but isn't laid out as the format has it. stored holds the file's stored
// bytes, or is null when they are read from the archive.
std::vector<TCheckFinding> DecodeFindings(TVFSFile& a, uint32_t node, const uint8_t* stored = nullptr) {
  const TVFSEntry& e = *a.Tree->Node(node).Entry;
  std::vector<TCheckFinding> found;
  TPieceRules rules;
  const TByteSink ignore = [](const uint8_t*, size_t) {};
  const TPieceObserver observe = [&](size_t index, uint64_t output) { rules.Piece(index, output); };
  try {
    if (stored)
      ReadStoredFileFrom(a, node, stored, ignore, observe);
    else
      ReadStoredFile(a, node, ignore, observe);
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

std::vector<uint32_t> SoundCompressedFiles(TVFSFile& a) {
  const TVFSTree& tree = *a.Tree;
  std::vector<uint32_t> compressed;
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive() && a.NodeDamage(i).empty() && !HasAttr(tree.Node(i).Entry->Attribs, vfaDirectory) &&
        HasAttr(tree.Node(i).Entry->Attribs, vfaCompressed))
      compressed.push_back(i);
  return compressed;
}

// Bytes [At, At + Length) of the archive are bytes [Offset, Offset + Length)
// of the stored bytes of the File-th compressed file.
struct TSegment {
  uint64_t At;
  uint64_t Length;
  size_t File;
  uint64_t Offset;
  uint64_t End() const { return At + Length; }
};

// A compressed file's stored bytes as segments of the archive, in chain
// order; none when it stores nothing or they don't all lie in the file.
std::vector<TSegment> SegmentsOf(TVFSFile& a, uint32_t node, size_t file) {
  const TVFSEntry& e = *a.Tree->Node(node).Entry;
  if (e.Size == 0 || !a.IsClusterNumber(e.FirstCluster)) return {};
  const uint64_t S = a.Header.Cluster_Size;
  const std::vector<uint32_t> chain = a.ChainOf(e);
  std::vector<TSegment> segments;
  uint64_t offset = 0;
  for (size_t k = 0; k < chain.size() && offset < e.Size;) {
    size_t run = 1;
    while (k + run < chain.size() && chain[k + run] == chain[k] + run) ++run;
    const uint64_t length = std::min<uint64_t>(run * S, e.Size - offset);
    segments.push_back({a.DataOffset + chain[k] * S, length, file, offset});
    offset += length;
    k += run;
  }
  const uint64_t fileLength = a.FileLength();
  const bool inFile = std::all_of(segments.begin(), segments.end(), [&](const TSegment& g) { return g.End() <= fileLength; });
  if (offset < e.Size || !inFile) return {};
  return segments;
}

// The digest's one pass over the archive. The caller's thread reads each
// block once; one thread hashes the blocks in order while the pool's
// workers copy the compressed files' stored bytes out of them and decode
// each file as soon as it is whole. Hashing is the slowest step: the
// others keep ahead of it.
class TSinglePass {
 public:
  TSinglePass(TVFSFile& a, const std::vector<uint32_t>& compressed, TCheckPace& pace)
      : a_(a), compressed_(compressed), pace_(pace), gathered_(compressed.size()),
        decoded_(compressed.size()), done_(compressed.size(), false) {}

  // Runs the pass over everything from offset 44 on; its digest, or none
  // when it was stopped or MD5 is unavailable. The gathering is planned
  // while the digest begins; the files it doesn't gather are each read on
  // their own while the pass runs.
  std::optional<TDigest> Run() {
    TFileHandle& file = a_.File();
    const uint64_t length = file.Size();
    bool whole = true;
    TMd5 md5;
    {
      // Half the cores decode, which keeps up with the digest: more would
      // only take turns with it on a busy machine.
      TBackgroundJobs jobs(TBackgroundJobs::TOrder::Any, std::max(1u, WorkerThreads() / 2));
      jobs.Post([this, &jobs] {
        // The gathering waits for the plan, even one that failed.
        struct TPlanned {
          std::latch& Latch;
          ~TPlanned() { Latch.count_down(); }
        } planned{planned_};
        Plan();
        for (size_t k : apart_) {
          pace_.Expect(a_.Tree->Node(compressed_[k]).Entry->Size);
          jobs.Post([this, k] { Decode(k, nullptr); });
        }
      });
      TBackgroundJobs digest(TBackgroundJobs::TOrder::AsPosted);
      for (uint64_t pos = FixedHeaderLength; pos < length;) {
        if (pace_.Stopped()) {
          whole = false;
          break;
        }
        const size_t n = size_t(std::min<uint64_t>(kBlock, length - pos));
        const size_t block = TakeBlock(size_t(std::min<uint64_t>(kBlock, length - FixedHeaderLength)));
        const size_t got = file.ReadAt(pos, blocks_[block].get(), n);
        pace_.Read(got);
        users_[block] = 2;
        jobs.Post([this, block, pos, got] { Gather(block, pos, got); });
        digest.Post([this, &md5, block, got] {
          if (md5.Valid()) md5.Update(blocks_[block].get(), got);
          GiveBack(block);
        });
        if (got < n) break;
        pos += n;
      }
      digest.Finish();
      jobs.Finish();
    }
    TDigest digest;
    if (!whole || !md5.Valid() || !md5.Final(digest.data())) return std::nullopt;
    return digest;
  }

  // The files not decoded: the pass was stopped, or the archive ended
  // before their bytes.
  std::vector<size_t> Unfinished() const {
    std::vector<size_t> left;
    for (size_t k = 0; k < compressed_.size(); ++k)
      if (!done_[k]) left.push_back(k);
    return left;
  }

  std::vector<std::vector<TCheckFinding>>& Decoded() { return decoded_; }

 private:
  static constexpr size_t kBlock = 1u << 20;
  static constexpr size_t kBlocksAhead = 16;
  // Stored bytes held for files whose bytes are partly read.
  static constexpr uint64_t kGatherBudget = 64u << 20;

  struct TGathered {
    std::once_flag Made;
    std::unique_ptr<uint8_t[]> Bytes;
    std::atomic<uint64_t> Missing{0};
  };

  // Files are gathered in the order their first bytes come, while the
  // stored bytes of those begun and not yet whole fit the budget; the rest
  // are read apart.
  void Plan() {
    struct TSpan {
      uint64_t First, End;
      size_t File;
    };
    std::vector<std::vector<TSegment>> segments(compressed_.size());
    std::vector<TSpan> spans;
    for (size_t k = 0; k < compressed_.size(); ++k) {
      segments[k] = SegmentsOf(a_, compressed_[k], k);
      if (segments[k].empty()) {
        apart_.push_back(k);
        continue;
      }
      TSpan span{UINT64_MAX, 0, k};
      for (const TSegment& g : segments[k]) {
        span.First = std::min(span.First, g.At);
        span.End = std::max(span.End, g.End());
      }
      spans.push_back(span);
    }
    std::sort(spans.begin(), spans.end(), [](const TSpan& x, const TSpan& y) { return x.First < y.First; });
    using TOpen = std::pair<uint64_t, uint64_t>;  // where a gathered file's bytes end, its size
    std::priority_queue<TOpen, std::vector<TOpen>, std::greater<>> open;
    uint64_t held = 0;
    for (const TSpan& span : spans) {
      for (; !open.empty() && open.top().first <= span.First; open.pop()) held -= open.top().second;
      const uint64_t size = a_.Tree->Node(compressed_[span.File]).Entry->Size;
      if (held + size > kGatherBudget) {
        apart_.push_back(span.File);
        continue;
      }
      held += size;
      open.push({span.End, size});
      gathered_[span.File].Missing = size;
      segments_.insert(segments_.end(), segments[span.File].begin(), segments[span.File].end());
    }
    std::sort(segments_.begin(), segments_.end(), [](const TSegment& x, const TSegment& y) { return x.At < y.At; });
    std::sort(apart_.begin(), apart_.end());
  }

  // A block the digest is done with; a new one while fewer than
  // kBlocksAhead exist.
  size_t TakeBlock(size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (made_ < kBlocksAhead && freeBlocks_.empty()) {
      blocks_[made_] = std::make_unique_for_overwrite<uint8_t[]>(size);
      return made_++;
    }
    returned_.wait(lock, [&] { return !freeBlocks_.empty(); });
    const size_t block = freeBlocks_.back();
    freeBlocks_.pop_back();
    return block;
  }

  // Called by each of the block's users, the digest and the gathering,
  // when done with it.
  void GiveBack(size_t block) {
    if (--users_[block] > 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      freeBlocks_.push_back(block);
    }
    returned_.notify_one();
  }

  // Copies the stored bytes that lie in the block [at, at + count) to their
  // files, gives the block back and decodes the files it made whole.
  void Gather(size_t block, uint64_t at, size_t count) {
    planned_.wait();
    const uint64_t end = at + count;
    std::vector<size_t> whole;
    auto s = std::partition_point(segments_.begin(), segments_.end(), [&](const TSegment& g) { return g.End() <= at; });
    for (; s != segments_.end() && s->At < end; ++s) {
      const uint64_t from = std::max(s->At, at), to = std::min(s->End(), end);
      if (from >= to) continue;
      TGathered& file = gathered_[s->File];
      std::call_once(file.Made, [&] {
        file.Bytes = std::make_unique_for_overwrite<uint8_t[]>(a_.Tree->Node(compressed_[s->File]).Entry->Size);
      });
      std::memcpy(file.Bytes.get() + s->Offset + (from - s->At), blocks_[block].get() + (from - at), to - from);
      if (file.Missing.fetch_sub(to - from) == to - from) whole.push_back(s->File);
    }
    GiveBack(block);
    for (size_t k : whole) {
      Decode(k, gathered_[k].Bytes.get());
      gathered_[k].Bytes.reset();
    }
  }

  // Decodes a file from its gathered bytes, or reading them on its own.
  void Decode(size_t k, const uint8_t* stored) {
    if (pace_.WasStopped()) return;
    decoded_[k] = DecodeFindings(a_, compressed_[k], stored);
    done_[k] = true;
    if (!stored) pace_.Read(a_.Tree->Node(compressed_[k]).Entry->Size);
  }

  TVFSFile& a_;
  const std::vector<uint32_t>& compressed_;
  TCheckPace& pace_;
  std::vector<TSegment> segments_;  // of the gathered files, in the archive's order
  std::vector<size_t> apart_;
  std::vector<TGathered> gathered_;
  std::vector<std::vector<TCheckFinding>> decoded_;
  std::vector<char> done_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::latch planned_{1};
  std::vector<std::unique_ptr<uint8_t[]>> blocks_ = std::vector<std::unique_ptr<uint8_t[]>>(kBlocksAhead);
  std::array<std::atomic<int>, kBlocksAhead> users_{};
  size_t made_ = 0;
  std::vector<size_t> freeBlocks_;
};

// What decoding found of each compressed file, and the digest, none when
// the check was stopped.
struct TDecoded {
  std::vector<std::vector<TCheckFinding>> Findings;
  std::optional<TDigest> Digest;
  bool Stopped = false;
};

// The digest's pass decodes every compressed file; what it left (stopped,
// or the archive ended early) is read apart.
TDecoded DecodeWithDigest(TVFSFile& a, const std::vector<uint32_t>& compressed, const TCheckControl& control) {
  TCheckPace pace(control, a.FileLength() > FixedHeaderLength ? a.FileLength() - FixedHeaderLength : 0);
  TSinglePass pass(a, compressed, pace);
  TDecoded out;
  out.Digest = pass.Run();
  out.Findings = std::move(pass.Decoded());
  const std::vector<size_t> unfinished = pass.Unfinished();
  ParallelFor(unfinished.size(), [&](size_t j) {
    if (pace.Stopped()) return;
    out.Findings[unfinished[j]] = DecodeFindings(a, compressed[unfinished[j]]);
  });
  out.Stopped = pace.WasStopped();
  if (out.Stopped) out.Digest.reset();
  return out;
}

// What the tree alone shows of each node: a path that can't be extracted,
// directory data that isn't whole records.
std::vector<std::vector<TCheckFinding>> TreeFindings(TVFSFile& a) {
  const TVFSTree& tree = *a.Tree;
  std::vector<std::vector<TCheckFinding>> found(tree.Count());
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive()) continue;
    const std::string path = ShownArchivePath(n.Path);
    std::string reason;
    if (!HostRelativePath(n.Path, &reason))
      found[i].push_back({"name", path, "the path has " + reason + " and can't be extracted"});
    // A damaged node is already listed as chain damage.
    if (a.NodeDamage(i).empty() && HasAttr(n.Entry->Attribs, vfaDirectory) && n.Entry->Size % EntryRecordSize != 0)
      found[i].push_back({"directory", path, "its data of " + std::to_string(n.Entry->Size) +
                                                 " bytes is not a whole number of 88-byte records"});
  }
  return found;
}

// Each node's findings in node order: the tree's, then its decoding's.
void AddEntryFindings(TVFSFile& a, std::vector<std::vector<TCheckFinding>>& byNode,
                      const std::vector<uint32_t>& compressed, TDecoded& decoded, TCheckResult& r) {
  size_t next = 0;
  for (uint32_t i = 0; i < byNode.size(); ++i) {
    for (TCheckFinding& f : byNode[i]) r.Findings.push_back(std::move(f));
    if (next == compressed.size() || compressed[next] != i) continue;
    for (TCheckFinding& f : decoded.Findings[next++]) {
      f.Path = ShownArchivePath(a.Tree->Node(i).Path);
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

void CheckDigest(TVFSFile& a, const std::optional<TDigest>& whole, TCheckResult& r) {
  if (!whole || std::memcmp(whole->data(), a.Header.MD5Sum, 16) == 0) return;
  static const uint8_t zeros[16] = {};
  if (std::memcmp(a.Header.MD5Sum, zeros, 16) == 0) {
    r.Notes.push_back("digest not computed");
    return;
  }
  const std::optional<TDigest> headerOnly = Md5Of(a.File(), FixedHeaderLength, 52ull + a.Header.AditionalInfoLength);
  if (headerOnly && std::memcmp(headerOnly->data(), a.Header.MD5Sum, 16) == 0) {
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
  } catch (const EVFSLocked&) {
    throw;  // nothing was read, so nothing is found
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
  // What the tables and the tree alone show is worked out while the pass
  // reads the file.
  TCheckResult counts, hashList;
  std::vector<std::vector<TCheckFinding>> byNode;
  TBackgroundJobs beside;
  beside.Post([&] { CheckCounts(a, counts); });
  beside.Post([&] { byNode = TreeFindings(a); });
  beside.Post([&] { CheckHashList(a, hashList); });
  const std::vector<uint32_t> compressed = SoundCompressedFiles(a);
  TDecoded decoded = DecodeWithDigest(a, compressed, control);
  beside.Finish();
  for (TCheckFinding& f : counts.Findings) r.Findings.push_back(std::move(f));
  AddEntryFindings(a, byNode, compressed, decoded, r);
  for (TCheckFinding& f : hashList.Findings) r.Findings.push_back(std::move(f));
  CheckDigest(a, decoded.Digest, r);
  r.Stopped = decoded.Stopped;
  return r;
}

}  // namespace vfs
