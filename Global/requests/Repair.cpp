#include "Repair.h"

#include <algorithm>
#include <cstring>

#include "ArchiveCheck.h"
#include "ChainWalk.h"
#include "HashFile.h"
#include "Journal.h"
#include "Md5Digest.h"
#include "PieceCodec.h"
#include "RequestRun.h"
#include "SafePath.h"
#include "StoredFileReader.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

namespace {

std::string Num(uint64_t value) { return std::to_string(value); }

// ---------------------------------------------------------------------------
// The plan: what becomes of every node, worked out from the tables as they
// were opened, before anything is written.

enum class TFate { Keep, Cut, Remove };

struct TNodePlan {
  TFate Fate = TFate::Keep;
  std::vector<uint32_t> Chain;  // the rows the entry keeps, in chain order
  uint32_t Size = 0;            // the entry's fields afterwards
  uint32_t UnCompSize = 0;
  uint32_t Attribs = 0;
  std::string Why;              // what is wrong with it
  bool ZeroTail = false;        // the last cluster after Size is zeroed
};

// What of a compressed file's stored bytes are whole pieces that decode.
struct TPieceScan {
  uint32_t Stored = 0;   // 4 + n of each such piece
  uint64_t Output = 0;   // what they decode to
  size_t Pieces = 0;
  std::string Stop;      // why the next piece doesn't count, empty when none is left
};

// Reads count bytes from position on of the bytes stored along chain.
void ReadAlong(TVFSFile& a, const std::vector<uint32_t>& chain, uint64_t position, uint8_t* out,
               size_t count) {
  const uint64_t S = a.Header.Cluster_Size;
  for (size_t done = 0; done < count;) {
    const uint64_t at = position + done;
    const size_t n = size_t(std::min<uint64_t>(count - done, S - at % S));
    ReadAtZeroFill(a.File(), a.DataOffset + uint64_t(chain[size_t(at / S)]) * S + at % S, out + done, n);
    done += n;
  }
}

// Walks the framing of the pieces in the first length bytes along chain:
// returns where the first at most maxPieces whole pieces end, with their
// count, and why the next one isn't whole (empty when they fill length).
uint32_t FramedEnd(TVFSFile& a, const std::vector<uint32_t>& chain, uint32_t length, size_t maxPieces,
                   size_t& pieces, std::string& stop) {
  uint64_t at = 0;
  for (pieces = 0; pieces < maxPieces && at < length; ++pieces) {
    uint8_t prefix[4];
    if (length - at < 4) {
      stop = "has a truncated length";
      break;
    }
    ReadAlong(a, chain, at, prefix, 4);
    const uint32_t n = LoadU32(prefix);
    if (n == 0 || n > length - at - 4) {
      stop = n == 0 ? "has length 0" : "runs past the bytes that still read";
      break;
    }
    at += 4ull + n;
  }
  return uint32_t(at);
}

// The pieces that count are whole within the first length bytes along
// chain and decode; the first that doesn't ends the file.
TPieceScan ScanPieces(TVFSFile& a, const std::vector<uint32_t>& chain, uint32_t length) {
  TPieceScan scan;
  size_t framed = 0;
  std::string framing;
  const uint32_t framedEnd = FramedEnd(a, chain, length, SIZE_MAX, framed, framing);
  // A file records at most 2^32 - 1 bytes: that bounds what decoding takes.
  TChainReader reader(a, chain, framedEnd);
  const std::string decoding = DecodeFilePieces(
      reader, UINT32_MAX, [](const uint8_t*, size_t) {}, [&](size_t, uint64_t output) {
        ++scan.Pieces;
        scan.Output += output;
      });
  if (scan.Pieces < framed) {
    std::string unused;
    scan.Stored = FramedEnd(a, chain, length, scan.Pieces, framed, unused);
    scan.Stop = decoding;
  } else {
    scan.Stored = framedEnd;
    if (!framing.empty()) scan.Stop = "piece " + Num(framed) + " " + framing;
  }
  return scan;
}

std::string Shown(const TVFSFile& a, uint32_t node) { return ShownArchivePath(a.Tree->Node(node).Path); }

// Why a walk ended short of the end mark, or empty when it reached it.
std::string BreakReason(const TVFSFile& a, const TChainWalk& walk) {
  const bool atFirst = walk.Rows.empty();
  const std::string at = atFirst ? "" : " at cluster " + Num(walk.Rows.back() + 1);
  switch (walk.End) {
    case TChainEnd::EndMark:
    case TChainEnd::TooLong:
      return "";
    case TChainEnd::Outside:
      if (atFirst)
        return "its first cluster " + Num(walk.Link) + " is outside the cluster table (1.." +
               Num(a.Header.Num_Clusters) + ")";
      return "its chain links outside the table" + at;
    case TChainEnd::FreeRow:
      if (walk.Rows.size() == 1) return "its first cluster " + Num(walk.Rows[0] + 1) + " is free";
      return "its chain links to the free cluster " + Num(walk.Rows.back() + 1) + " at cluster " +
             Num(walk.Rows[walk.Rows.size() - 2] + 1);
    case TChainEnd::Revisited:
      if (walk.Loop) return "its chain loops back to cluster " + Num(walk.Link) + at;
      if (atFirst)
        return "its first cluster " + Num(walk.Link) + " belongs to \"" + Shown(a, walk.Owner) + "\"";
      return "its chain links to cluster " + Num(walk.Link) + " of \"" + Shown(a, walk.Owner) + "\"" + at;
  }
  return "";
}

void AddReason(std::string& why, const std::string& more) {
  if (more.empty()) return;
  why += (why.empty() ? "" : "; ") + more;
}

class TRepairPlanner {
 public:
  explicit TRepairPlanner(TVFSFile& a) : a_(a), owner_(a.Header.Num_Clusters, NotFound) {}

  // Walks every node in node order; the children of directories that
  // weren't loaded on opening are loaded from what still reads of them and
  // planned in their turn.
  std::vector<TNodePlan> Run() {
    for (uint32_t node = 0; node < a_.Tree->Count(); ++node) {
      plans_.resize(a_.Tree->Count());
      if (a_.Tree->Node(node).IsLive()) PlanNode(node);
    }
    plans_.resize(a_.Tree->Count());
    return std::move(plans_);
  }

 private:
  uint32_t S() const { return a_.Header.Cluster_Size; }

  // Clusters past what the new size needs are given up at once, so that a
  // later chain that runs through them may keep them.
  void Cut(TNodePlan& p, uint32_t size) {
    p.Fate = TFate::Cut;
    p.Size = size;
    Unclaim(p.Chain, TVFSFile::ClustersFor(size, S()));
  }

  void Unclaim(std::vector<uint32_t>& chain, size_t from) {
    for (size_t k = from; k < chain.size(); ++k) owner_[chain[k]] = NotFound;
    chain.resize(from);
  }

  // The chain up to its first bad link, and before the first cluster whose
  // data lies past the end of the file. True when that is short of the
  // chain's end mark or of what Size needs.
  bool KeepChain(uint32_t node, TNodePlan& p) {
    const TVFSEntry& e = *a_.Tree->Node(node).Entry;
    TChainWalk walk = WalkChain(a_.ClusterRows(), e.FirstCluster, UINT32_MAX, {&owner_, node});
    p.Why = BreakReason(a_, walk);
    p.Chain = std::move(walk.Rows);
    if (walk.End == TChainEnd::FreeRow) Unclaim(p.Chain, p.Chain.size() - 1);
    const uint32_t needed = TVFSFile::ClustersFor(e.Size, S());
    const uint64_t fileLength = a_.FileLength();
    for (size_t k = 0; k < std::min<size_t>(needed, p.Chain.size()); ++k) {
      uint64_t bytesHere = e.Size == 0 ? 0 : std::min<uint64_t>(S(), e.Size - uint64_t(k) * S());
      if (a_.DataOffset + uint64_t(p.Chain[k]) * S() + bytesHere > fileLength) {
        p.Why = "its data in cluster " + Num(p.Chain[k] + 1) + " lies beyond the end of the file";
        Unclaim(p.Chain, k);
        return true;
      }
    }
    if (p.Why.empty() && p.Chain.size() < needed)
      p.Why = "its chain has only " + Num(p.Chain.size()) + " of the " + Num(needed) + " clusters its " +
              Num(e.Size) + " bytes need";
    return walk.End != TChainEnd::EndMark || p.Chain.size() < needed;
  }

  void PlanNode(uint32_t node) {
    TVFSEntry& e = *a_.Tree->Node(node).Entry;
    TNodePlan& p = plans_[node];
    p.Size = e.Size;
    p.UnCompSize = e.UnCompSize;
    p.Attribs = e.Attribs;
    const int32_t parent = a_.Tree->Node(node).Parent;
    if (parent != -1 && plans_[size_t(parent)].Fate == TFate::Remove) {
      p.Fate = TFate::Remove;
      p.Why = "its directory is removed";
      return;
    }
    const bool broken = KeepChain(node, p);
    if (p.Chain.empty()) {
      p.Fate = TFate::Remove;
      return;
    }
    const uint32_t kept = uint32_t(std::min<uint64_t>(e.Size, uint64_t(p.Chain.size()) * S()));
    if (HasAttr(e.Attribs, vfaDirectory)) {
      const uint32_t records = kept / EntryRecordSize * EntryRecordSize;
      if (records != e.Size && !broken)
        p.Why = "its " + Num(e.Size) + " bytes are not a whole number of 88-byte records";
      if (records != e.Size || broken) Cut(p, records);
      LoadChildren(node, e, p.Size);
    } else if (HasAttr(e.Attribs, vfaCompressed)) {
      PlanPieces(e, p, kept, broken);
    } else if (kept != e.Size || broken) {
      Cut(p, kept);
    }
  }

  // Directories that were sound on opening have their children already.
  void LoadChildren(uint32_t node, const TVFSEntry& e, uint32_t size) {
    if (size < EntryRecordSize || !a_.Tree->Node(node).Children.empty()) return;
    TVFSEntry shape = e;
    shape.Size = size;
    std::unique_ptr<TVFSFileBuffer> data = a_.ReadFileData(shape);
    a_.Tree->LoadDirectory(data->Data.data(), size, node);
  }

  // A compressed file keeps its whole pieces that decode.
  void PlanPieces(const TVFSEntry& e, TNodePlan& p, uint32_t kept, bool broken) {
    const TPieceScan scan = ScanPieces(a_, p.Chain, kept);
    if (!broken && scan.Stored == e.Size && scan.Output == e.UnCompSize) return;
    AddReason(p.Why, scan.Stop);
    if (scan.Stop.empty() && scan.Output != e.UnCompSize)
      AddReason(p.Why, "its pieces decompress to " + Num(scan.Output) + " bytes, not the " + Num(e.UnCompSize) +
                           " it records");
    p.UnCompSize = uint32_t(scan.Output);
    if (scan.Pieces == 0) p.Attribs &= ~vfaCompressed;
    Cut(p, scan.Stored);
    p.ZeroTail = p.Size != e.Size && (p.Size == 0 || p.Size % S() != 0);
  }

  TVFSFile& a_;
  std::vector<uint32_t> owner_;  // by row: the node whose kept chain holds it
  std::vector<TNodePlan> plans_;
};

// ---------------------------------------------------------------------------
// What the plan comes to for the whole archive.

bool Gone(const std::vector<TNodePlan>& plans, uint32_t node) { return plans[node].Fate == TFate::Remove; }

// Clusters an entry's chain has once its directory data is written again:
// a directory that loses children gets a fresh chain for what is left.
size_t FinalChainLength(const TVFSFile& a, const std::vector<TNodePlan>& plans, uint32_t node) {
  const TNodePlan& p = plans[node];
  if (!HasAttr(p.Attribs, vfaDirectory)) return p.Chain.size();
  uint32_t children = 0;
  for (uint32_t c : a.Tree->Node(node).Children)
    if (c != NotFound && !Gone(plans, c)) ++children;
  const uint32_t size = children * EntryRecordSize;
  return size == p.Size ? p.Chain.size() : TVFSFile::ClustersFor(size, a.Header.Cluster_Size);
}

struct TArchiveFigures {
  uint64_t PadTo = 0;        // the file's length afterwards, when it must grow
  uint32_t Unreached = 0;    // rows in use that no kept chain holds
  uint32_t InUse = 0;        // Act_Num_Clusters afterwards
};

TArchiveFigures PlannedFigures(TVFSFile& a, const std::vector<TNodePlan>& plans) {
  TArchiveFigures f;
  std::vector<bool> kept(a.Header.Num_Clusters, false);
  uint64_t highest = 0;  // one past the highest kept row
  for (uint32_t node = 0; node < plans.size(); ++node) {
    if (!a.Tree->Node(node).IsLive() || Gone(plans, node)) continue;
    for (uint32_t row : plans[node].Chain) {
      kept[row] = true;
      highest = std::max<uint64_t>(highest, row + 1ull);
    }
    f.InUse += uint32_t(FinalChainLength(a, plans, node));
  }
  for (uint32_t row = 0; row < kept.size(); ++row)
    if (a.ClusterRows()[row].Next != 0 && !kept[row]) ++f.Unreached;
  // A fresh directory chain takes the lowest free rows, never one above
  // the chain it replaces: so every cluster in use lies below this end.
  const uint64_t end = a.DataOffset + highest * a.Header.Cluster_Size;
  if (highest > 0 && end > a.FileLength()) f.PadTo = end;
  return f;
}

bool PlanChangesEntries(const std::vector<TNodePlan>& plans) {
  return std::any_of(plans.begin(), plans.end(), [](const TNodePlan& p) { return p.Fate != TFate::Keep; });
}

// ---------------------------------------------------------------------------
// Carrying the plan out, through the tree's own writes.

// Writes zeros from the end of the file to end, as the clusters in use
// there would have been written.
void PadFile(TVFSFile& a, uint64_t end) {
  a.RequireWithinLimit(end);
  const uint64_t length = a.FileLength();
  a.Seek(length);
  a.WriteZeros(end - length);
}

// The new last cluster of every cut chain gets the end mark; the entries
// get their new fields in memory.
void EndCutChains(TVFSFile& a, const std::vector<TNodePlan>& plans) {
  std::vector<uint32_t> rows;
  const uint32_t S = a.Header.Cluster_Size;
  for (uint32_t node = 0; node < plans.size(); ++node) {
    const TNodePlan& p = plans[node];
    if (p.Fate != TFate::Cut) continue;
    const uint32_t last = p.Chain.back();
    if (a.ClusterRows()[last].Next != ChainEnd) {
      a.SetClusterRow(last, 1, ChainEnd);
      rows.push_back(last);
    }
    TVFSEntry& e = *a.Tree->Node(node).Entry;
    e.Size = p.Size;
    e.UnCompSize = p.UnCompSize;
    e.Attribs = p.Attribs;
    if (p.ZeroTail) {
      const uint32_t from = p.Size % S;
      a.Seek(a.DataOffset + uint64_t(last) * S + from);
      a.WriteZeros(S - from);
    }
  }
  a.WriteClusterRowList(std::move(rows));
}

// Removes an entry of which nothing reads from the root table or its
// directory. Its clusters are left to the freeing that follows.
void RemoveEntry(TVFSFile& a, uint32_t node) {
  TVFSTree& tree = *a.Tree;
  const TTreeFileInfo& n = tree.Node(node);
  if (n.IsRootLevel()) {
    a.Entries[n.RootSlot] = TVFSEntry{};
    a.WriteRootRow(n.RootSlot);
  } else {
    tree.RemoveChild(uint32_t(n.Parent), node);
    tree.UpdateParentDir(node);
  }
  tree.ForgetSubtree(node);
}

void WriteRecord(TVFSTree& tree, uint32_t node) {
  if (tree.Node(node).IsRootLevel())
    tree.WriteRootEntry(node);
  else
    tree.UpdateParentDir(node);
}

// A cut directory's data is written again from its children.
void RewriteDirectoryData(TVFSFile& a, uint32_t node) {
  TVFSTree& tree = *a.Tree;
  const auto& children = tree.Node(node).Children;
  auto child = std::find_if(children.begin(), children.end(), [](uint32_t c) { return c != NotFound; });
  if (child != children.end())
    tree.UpdateParentDir(*child);
  else
    a.RewriteFile(*tree.Node(node).Entry, nullptr, 0);  // one cluster of zeros
}

void WriteEntries(TVFSFile& a, const std::vector<TNodePlan>& plans) {
  // Children before their directory; a removed directory takes its
  // children along in memory.
  for (uint32_t node = uint32_t(plans.size()); node-- > 0;) {
    const TTreeFileInfo& n = a.Tree->Node(node);
    if (n.IsLive() && Gone(plans, node) && (n.IsRootLevel() || !Gone(plans, uint32_t(n.Parent))))
      RemoveEntry(a, node);
  }
  for (uint32_t node = 0; node < plans.size(); ++node) {
    if (plans[node].Fate != TFate::Cut) continue;
    if (HasAttr(plans[node].Attribs, vfaDirectory)) RewriteDirectoryData(a, node);
    WriteRecord(*a.Tree, node);
  }
}

// Frees every row in use that no entry's chain reaches; returns how many.
uint32_t FreeUnreached(TVFSFile& a) {
  std::vector<bool> reached(a.Header.Num_Clusters, false);
  const TVFSTree& tree = *a.Tree;
  for (uint32_t node = 0; node < tree.Count(); ++node)
    if (tree.Node(node).IsLive())
      for (uint32_t row : a.WholeChain(tree.Node(node).Entry->FirstCluster)) reached[row] = true;
  std::vector<uint32_t> freed;
  for (uint32_t row = 0; row < reached.size(); ++row)
    if (a.ClusterRows()[row].Next != 0 && !reached[row]) freed.push_back(row);
  for (uint32_t row : freed) a.SetClusterRow(row, 0, 0);
  const uint32_t count = uint32_t(freed.size());
  a.WriteClusterRowList(std::move(freed));
  return count;
}

uint32_t RowsInUse(const TVFSFile& a) {
  uint32_t n = 0;
  for (const TVFSClusterEntry& row : a.ClusterRows())
    if (row.Next != 0) ++n;
  return n;
}

// The same changes in memory only, for a dry run's hash list.
void ForgetInMemory(TVFSFile& a, const std::vector<TNodePlan>& plans) {
  for (uint32_t node = uint32_t(plans.size()); node-- > 0;) {
    if (!a.Tree->Node(node).IsLive()) continue;
    const TNodePlan& p = plans[node];
    if (p.Fate == TFate::Remove) {
      a.Tree->ForgetSubtree(node);
    } else if (p.Fate == TFate::Cut) {
      TVFSEntry& e = *a.Tree->Node(node).Entry;
      e.Size = p.Size;
      e.UnCompSize = p.UnCompSize;
      e.Attribs = p.Attribs;
    }
  }
}

// ---------------------------------------------------------------------------
// The digest and the hash list.

// Wrong unless it covers the whole file, is cleared (the next change
// computes it) or covers the header alone, as a new archive's does.
bool DigestIsWrong(TVFSFile& a) {
  uint8_t stored[16];
  std::memcpy(stored, a.Header.MD5Sum, 16);
  static const uint8_t cleared[16] = {};
  if (std::memcmp(stored, cleared, 16) == 0) return false;
  a.CalcMD5();
  const bool whole = std::memcmp(stored, a.Header.MD5Sum, 16) == 0;
  std::memcpy(a.Header.MD5Sum, stored, 16);
  if (whole) return false;
  std::vector<uint8_t> header(52ull + a.Header.AditionalInfoLength - FixedHeaderLength);
  header.resize(a.File().ReadAt(FixedHeaderLength, header.data(), header.size()));
  TMd5 md5;
  uint8_t headerOnly[16];
  return !(md5.Valid() && md5.Update(header.data(), header.size()) && md5.Final(headerOnly) &&
           std::memcmp(stored, headerOnly, 16) == 0);
}

bool SameList(const THashListState& x, const THashListState& y) {
  return x.Exists == y.Exists && x.Bytes == y.Bytes;
}

std::string HashListChange(const THashListState& now) {
  return now.Exists ? "rewrote the hash list" : "removed the hash list";
}

// ---------------------------------------------------------------------------

class TRepair {
 public:
  TRepair(TVFSFile& a, TRepairOutcome& out, bool dryRun) : a_(a), out_(out), dryRun_(dryRun) {}

  void Run() {
    const uint32_t actBefore = a_.Header.Act_Num_Clusters;
    const uint64_t lengthBefore = a_.FileLength();
    // Through a pending journal, as a dry run reads it: the list from before.
    const THashListState listBefore = a_.HashListOnDisk();
    // Judged on the bytes as found: any commit computes the digest afresh.
    const bool digestWrong = DigestIsWrong(a_);
    std::vector<TNodePlan> plans = TRepairPlanner(a_).Run();
    ReportEntries(plans);
    const TArchiveFigures planned = PlannedFigures(a_, plans);
    const bool tablesChange = PlanChangesEntries(plans) || planned.PadTo || planned.Unreached ||
                              planned.InUse != actBefore;
    if (!tablesChange) return MendDigestAndList(listBefore, digestWrong);
    TArchiveFigures done = dryRun_ ? planned : Apply(plans, planned);
    if (done.PadTo)
      Whole("extended the file by " + Num(done.PadTo - lengthBefore) + " bytes to the end of cluster " +
            Num((done.PadTo - a_.DataOffset) / a_.Header.Cluster_Size));
    if (done.Unreached)
      Whole("freed " + Num(done.Unreached) + (done.Unreached == 1 ? " cluster" : " clusters") +
            " that no entry reaches");
    if (done.InUse != actBefore) Whole("Act_Num_Clusters " + Num(actBefore) + " -> " + Num(done.InUse));
    if (dryRun_) ForgetInMemory(a_, plans);
    const THashListState listAfter = a_.Tree->HashListState();
    if (!dryRun_) a_.WriteHeader(false);
    if (digestWrong) Whole("rewrote the digest");
    if (!SameList(listBefore, listAfter)) Whole(HashListChange(listAfter));
  }

 private:
  void Whole(const std::string& what) { out_.Changes.push_back({"", what}); }

  void ReportEntries(const std::vector<TNodePlan>& plans) {
    for (uint32_t node = 0; node < plans.size(); ++node) {
      if (!a_.Tree->Node(node).IsLive()) continue;
      const TNodePlan& p = plans[node];
      const TVFSEntry& e = *a_.Tree->Node(node).Entry;
      if (p.Fate == TFate::Keep) continue;
      const bool wasCompressed = HasAttr(e.Attribs, vfaCompressed) && !HasAttr(e.Attribs, vfaDirectory);
      std::string what;
      if (p.Fate == TFate::Remove)
        what = "removed";
      else if (p.Size == e.Size && p.UnCompSize == e.UnCompSize && p.Attribs == e.Attribs)
        what = "its chain now ends at cluster " + Num(p.Chain.back() + 1);
      else if (wasCompressed && p.Size == 0)
        what = "made an empty file";
      else if (wasCompressed && p.Size == e.Size)
        what = "UnCompSize " + Num(e.UnCompSize) + " -> " + Num(p.UnCompSize);
      else if (wasCompressed)
        what = "cut to " + Num(p.Size) + " bytes of whole pieces that stand for " + Num(p.UnCompSize) + " bytes";
      else
        what = "cut to " + Num(p.Size) + " bytes";
      out_.Changes.push_back({Shown(a_, node), what + ": " + p.Why});
    }
  }

  TArchiveFigures Apply(const std::vector<TNodePlan>& plans, const TArchiveFigures& planned) {
    TArchiveFigures done;
    if (planned.PadTo) {
      PadFile(a_, planned.PadTo);
      done.PadTo = planned.PadTo;
    }
    EndCutChains(a_, plans);
    WriteEntries(a_, plans);
    done.Unreached = FreeUnreached(a_);
    done.InUse = a_.Header.Act_Num_Clusters = RowsInUse(a_);
    return done;
  }

  // With the tables sound, only a wrong digest or hash list is written.
  void MendDigestAndList(const THashListState& listBefore, bool digestWrong) {
    const THashListState list = a_.Tree->HashListState();
    const bool listWrong = !SameList(listBefore, list);
    if (digestWrong) Whole("rewrote the digest");
    if (listWrong) Whole(HashListChange(list));
    if (dryRun_) return;
    if (digestWrong)
      a_.WriteHeader(false);  // the commit writes the hash list too
    else if (listWrong)
      a_.Tree->WriteHashFile();
  }

  TVFSFile& a_;
  TRepairOutcome& out_;
  bool dryRun_;
};

void RollBackAfter(TVFSFile& a, const EVFSError& failure, TRepairOutcome& out) {
  out.RolledBack = true;
  out.Changes.clear();
  vfs::RollBackAfter(a, failure, out.Errors, "repair");
}

void RepairOpenArchive(const std::string& archivePath, bool dryRun, TRepairOutcome& out) {
  TVFSFile a;
  try {
    a.Open(archivePath, true, {}, dryRun ? TAccess::ReadOnly : TAccess::Repair);
    if (!dryRun) a.RequireWritable();
  } catch (const EVFSError& e) {
    out.Errors.push_back(e);
    return;
  }
  if (!a.RecoveryNotice().empty()) out.Warnings.push_back(a.RecoveryNotice());
  try {
    TRepair(a, out, dryRun).Run();
  } catch (const EVFSError& e) {
    if (dryRun)
      out.Errors.push_back(e);
    else
      RollBackAfter(a, e, out);
  }
}

}  // namespace

TRepairOutcome RepairArchive(const std::string& archivePath, bool dryRun) {
  TRepairOutcome out;
  RepairOpenArchive(archivePath, dryRun, out);
  if (dryRun || !out.Ok()) return out;
  TCheckResult check;
  try {
    check = CheckArchive(archivePath);
  } catch (const EVFSLocked& e) {
    out.Errors.push_back(std::string("the repaired archive could not be checked: ") + e.what());
  }
  for (const TCheckFinding& f : check.Findings)
    out.Errors.push_back("the repair leaves " + f.Kind + " damage: " +
                         (f.Path.empty() ? "" : "\"" + f.Path + "\": ") + f.Message);
  return out;
}

}  // namespace vfs
