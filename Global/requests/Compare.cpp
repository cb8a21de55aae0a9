/*
 * Compares two sides, each an archive directory or a host folder, and reports entries that were
 * added, deleted, modified or changed in kind. TSide turns either source into lists of TItem
 * sorted by key, and TComparer merges those lists level by level, so the merge depends on that
 * sorting. The walk adds a row per difference, plus a provisional row and a job for each wanted
 * pair of files of equal size. The jobs' bytes are compared in parallel once the walk is over, and
 * Run then drops the rows that proved equal.
 */
#include "Compare.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Codepage1252.h"
#include "FileInterface.h"
#include "HostPath.h"
#include "PieceCache.h"
#include "PieceIndex.h"
#include "ReadBudget.h"
#include "SafePath.h"
#include "SourceWalk.h"
#include "StoredFileReader.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"
#include "WorkerPool.h"

namespace vfs {

using corvanta::Difference;
using corvanta::DiffStatus;

namespace {

// Bytes compared at a time on each side of a file.
constexpr size_t kBlock = 1u << 20;
// Decoded pieces kept for the pulled side of two compressed entries.
constexpr size_t kPieceCacheBytes = 16u << 20;

// Folds a to z only, so a byte such as 0xE9 keeps its value and "café" becomes "CAFé". Pairing and
// path matching both rely on this form, so a change here must suit the order the folder walk sorts
// in.
std::string Folded(const std::string& cp1252) {
  std::string key = cp1252;
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return key;
}

std::string Joined(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + '\\' + name;
}

// One entry of a directory on either side.
struct TItem {
  std::string Name;  // stored form; for trouble without one, the folder's spelling
  std::string Key;   // the name as the archive compares it
  bool Directory = false;
  bool Compressed = false;
  uint64_t Size = 0;        // what the file reads as
  uint32_t StoredSize = 0;  // what its chain holds
  int32_t Date = 0;
  // Set for an archive entry only. A folder's entry keeps NotFound and has Source instead, and
  // later code tells the two apart by these fields.
  uint32_t Node = NotFound;
  // Points into the walk that TSide owns, so an item can be copied into a job but must not outlive
  // its side.
  const TSourceNode* Source = nullptr;
  std::string Trouble;
  corvanta::ErrorKind TroubleKind = corvanta::ErrorKind::Other;
  bool Shown = false;  // Name is UTF-8 already (a name with no stored form)
  std::string Skipped;  // why an add passes it over (a link, a device): not compared
};

class TSide {
 public:
  explicit TSide(const TCompareSide& side) : a_(side.Archive) {
    if (!a_) {
      if (TFileSystem::Current().Kind(side.Folder) != TDiskKind::Directory)
        throw EVFSError("\"" + side.Folder + "\" is not a folder", ErrorKind::NotFound);
      walk_ = std::make_unique<TSourceWalk>(TFileSystem::Current(), side.Folder);
      return;
    }
    if (side.Directory.empty()) return;
    dir_ = a_->Tree->FindPath(side.Directory);
    // A directory that isn't stored is no error: Top then returns nothing, and what the other side
    // holds is reported as one-sided.
    empty_ = dir_ == NotFound;
    if (!empty_ && !HasAttr(a_->Tree->Node(dir_).Entry->Attribs, vfaDirectory))
      throw EVFSError("\"" + ShownArchivePath(side.Directory) + "\" is a stored file, not a directory");
  }

  TVFSFile* Archive() const { return a_; }

  std::vector<TItem> Top() const {
    if (walk_) return FolderItems(walk_->Root());
    if (empty_) return {};
    std::vector<uint32_t> nodes;
    const TVFSTree& t = *a_->Tree;
    if (dir_ != NotFound) return ArchiveItems(t.Node(dir_).Children);
    for (uint32_t i = 0; i < t.Count(); ++i)
      if (t.Node(i).IsLive() && t.Node(i).IsRootLevel()) nodes.push_back(i);
    return ArchiveItems(nodes);
  }

  // The item must come from this same side, because Node is an index into this side's tree.
  std::vector<TItem> Children(const TItem& dir) const {
    return dir.Source ? FolderItems(*dir.Source) : ArchiveItems(a_->Tree->Node(dir.Node).Children);
  }

 private:
  std::vector<TItem> ArchiveItems(const std::vector<uint32_t>& nodes) const {
    std::vector<TItem> items;
    for (uint32_t n : nodes) {
      if (n == NotFound || !a_->Tree->Node(n).IsLive()) continue;
      const TVFSEntry& e = *a_->Tree->Node(n).Entry;
      TItem& item = items.emplace_back();
      item.Name = e.Name;
      item.Key = Folded(e.Name);
      item.Directory = HasAttr(e.Attribs, vfaDirectory);
      item.Compressed = HasAttr(e.Attribs, vfaCompressed);
      // Sizes are compared as decoded: an entry of 1000 bytes packed into 400 gets Size 1000 and
      // StoredSize 400, and so can still match an uncompressed copy.
      item.Size = item.Directory ? 0 : item.Compressed ? e.UnCompSize : e.Size;
      item.StoredSize = e.Size;
      item.Date = e.Date;
      item.Node = n;
      item.Trouble = a_->NodeDamage(n);
      if (!item.Trouble.empty()) item.TroubleKind = ErrorKind::Damaged;
    }
    // The merge in Directory needs ascending keys. Entries with equal keys keep the order they had
    // in nodes.
    std::stable_sort(items.begin(), items.end(), [](const TItem& x, const TItem& y) { return x.Key < y.Key; });
    return items;
  }

  // In the walk's order, which sorts by the same key.
  static std::vector<TItem> FolderItems(const TSourceNode& folder) {
    std::vector<TItem> items;
    for (const TSourceNode& source : folder.Children) {
      TItem& item = items.emplace_back();
      item.Source = &source;
      item.Directory = source.Kind == TListedKind::Folder;
      try {
        // Cutting the name to NameFieldLength can make two long host names alike, which the
        // duplicate check below catches.
        item.Name = ArchiveNameOf(source.Path).substr(0, NameFieldLength);
      } catch (const EVFSError& e) {
        item.Name = Utf8Of(PathFromUtf8(source.Path).filename());
        item.Shown = true;
        item.Trouble = e.what();
        item.TroubleKind = ErrorKind::NameNotAllowed;
      }
      item.Key = item.Shown ? item.Name : Folded(item.Name);
      if (!item.Trouble.empty()) continue;
      // Equal keys are neighbours in sorted order, so a look at the previous item is enough. With
      // "README" and "Readme" in one folder, the first is compared as usual and the second becomes
      // trouble.
      if (items.size() > 1 && items[items.size() - 2].Key == item.Key) {
        item.Trouble = "another name in the folder is stored as the same entry";
        item.TroubleKind = ErrorKind::Exists;
      } else if (const std::string why = SkipReason(source.Kind); !why.empty()) {
        item.Skipped = "Skipped \"" + source.Path + "\": " + why;
      } else if (!source.Error.empty()) {
        item.Trouble = source.Error;
        item.TroubleKind = ErrorKind::Io;
      } else if (!item.Directory) {
        SizeOf(item);
      }
    }
    return items;
  }

  // The size is read from an opened handle, so a file that can't be opened is marked as trouble
  // here while the rest of the folder is still listed.
  static void SizeOf(TItem& file) {
    try {
      file.Size = TFileSystem::Current().Open(file.Source->Path, TOpenMode::ReadOnly)->Size();
    } catch (const EVFSError& e) {
      file.Trouble = e.what();
      file.TroubleKind = ErrorKind::Io;
    }
  }

  TVFSFile* a_;
  std::unique_ptr<TSourceWalk> walk_;
  // NotFound stands for the archive's root, unless empty_ is set because the directory asked for
  // isn't stored.
  uint32_t dir_ = NotFound;
  bool empty_ = false;
};

// A pair of files of the same size whose bytes are still to be compared.
struct TContentJob {
  // An index rather than a reference, because rows_ may reallocate while the walk is still adding
  // rows.
  size_t Row;  // index into the differences
  TItem A, B;
};

// Thrown to leave ReadStoredFile at the first unequal block. It isn't an EVFSError, so Settle
// can't take a mismatch for a failed read.
struct TDiffers {};

// Keeps references to both sides and the options, which must outlive it. Run moves the results
// out, so one object serves one comparison.
class TComparer {
 public:
  TComparer(const TSide& a, const TSide& b, const corvanta::CompareOptions& options, TCompareOrder order)
      : a_(a), b_(b), options_(options), order_(order) {}

  corvanta::CompareOutcome Run() {
    Directory(a_.Top(), b_.Top(), "", "");
    CompareContents();
    corvanta::CompareOutcome out;
    // Rows stay in the order of the walk, whichever worker finished first.
    for (size_t k = 0; k < rows_.size(); ++k)
      if (!equal_[k]) out.Differences.push_back(std::move(rows_[k]));
    out.Warnings = std::move(warnings_);
    return out;
  }

 private:
  // 0: neither this path nor anything below it is asked for; 1: only
  // something below it; 2: it and everything below it.
  int Wanted(const std::string& path) const {
    if (options_.Paths.empty()) return 2;
    int best = 0;
    // With "data\maps" asked for, "DATA" gives 1, "DATA\MAPS\x" gives 2 and "DATA\MAPS2" gives 0,
    // because the byte after the shorter path must be a backslash. A 1 is only remembered, since a
    // later asked path may still give 2.
    const std::string key = Folded(path);
    for (const std::string& asked : options_.Paths) {
      const std::string k = Folded(asked);
      if (k.empty() || key == k || (key.size() > k.size() && key.compare(0, k.size(), k) == 0 && key[k.size()] == '\\'))
        return 2;
      if (k.size() > key.size() && k.compare(0, key.size(), key) == 0 && (key.empty() || k[key.size()] == '\\'))
        best = 1;
    }
    return best;
  }

  // Steps through both lists at once, advancing the side with the smaller key, or both when the
  // keys match. With "b" and "d" in A and "a" and "d" in B, ByPath visits a, b, d, while
  // DeletionsFirst visits b, a, d.
  void Directory(const std::vector<TItem>& as, const std::vector<TItem>& bs, const std::string& path,
                 const std::string& shown) {
    if (order_ == TCompareOrder::DeletionsFirst) {
      size_t j = 0;
      for (const TItem& x : as) {
        while (j < bs.size() && bs[j].Key < x.Key) ++j;
        if (j == bs.size() || bs[j].Key != x.Key) Pair(&x, nullptr, path, shown);
      }
    }
    size_t i = 0, j = 0;
    while (i < as.size() || j < bs.size()) {
      const TItem* x = i < as.size() ? &as[i] : nullptr;
      const TItem* y = j < bs.size() ? &bs[j] : nullptr;
      if (x && y && x->Key == y->Key) {
        Pair(x, y, path, shown);
        ++i, ++j;
      } else if (x && (!y || x->Key < y->Key)) {
        // Under DeletionsFirst the pass above has dealt with this entry, so it is only stepped
        // over.
        if (order_ == TCompareOrder::ByPath) Pair(x, nullptr, path, shown);
        ++i;
      } else {
        Pair(nullptr, y, path, shown);
        ++j;
      }
    }
  }

  // The entry's path takes an archive side's spelling, A's first.
  static const TItem& Spelling(const TItem* x, const TItem* y) {
    if (!x) return *y;
    if (!y || x->Node != NotFound || y->Node == NotFound) return *x;
    return *y;
  }

  // Decides one entry, where a null x or y means that side lacks it. Skipped and troubled entries
  // must leave before sizes and kinds are compared, because their Size may never have been filled
  // in. A path wanted only for what lies below it gets no row, yet its directory is still entered.
  void Pair(const TItem* x, const TItem* y, const std::string& parent, const std::string& parentShown) {
    const TItem& named = Spelling(x, y);
    const std::string path = Joined(parent, named.Name);
    const std::string shown = (parentShown.empty() ? "" : parentShown + "/") +
                              (named.Shown ? named.Name : Cp1252ToUtf8(named.Name));
    const int wanted = Wanted(path);
    if (wanted == 0) return;
    if (const TItem* skipped = x && !x->Skipped.empty() ? x : y && !y->Skipped.empty() ? y : nullptr) {
      if (wanted == 2) warnings_.push_back(skipped->Skipped);
      return;
    }
    const std::string& trouble = x && !x->Trouble.empty() ? x->Trouble : y && !y->Trouble.empty() ? y->Trouble : "";
    if (!trouble.empty()) {
      if (wanted == 2) {
        Difference& d = Row(DiffStatus::Trouble, path, shown, x, y);
        d.Reason = trouble;
        d.TroubleKind = x && !x->Trouble.empty() ? x->TroubleKind : y->TroubleKind;
      }
      return;
    }
    if (!x || !y) return OneSided(x ? *x : *y, x != nullptr, path, shown, wanted);
    if (x->Directory && y->Directory) return Directory(a_.Children(*x), b_.Children(*y), path, shown);
    if (wanted != 2) return;
    if (x->Directory != y->Directory) {
      // One row tells of the change of kind, and the contents of whichever side is the directory
      // follow as deleted or added.
      Row(DiffStatus::KindChanged, path, shown, x, y);
      if (x->Directory) return OneSidedBelow(*x, true, path, shown);
      return OneSidedBelow(*y, false, path, shown);
    }
    if (x->Size != y->Size) {
      Row(DiffStatus::Modified, path, shown, x, y);
      return;
    }
    // Equal sizes leave the bytes undecided. The row goes in as Modified now to hold its place in
    // the order, and Settle later keeps it, changes its status or marks it equal. The job copies
    // both items because the lists they came from don't last until then.
    Row(DiffStatus::Modified, path, shown, x, y);
    jobs_.push_back({rows_.size() - 1, *x, *y});
  }

  void OneSided(const TItem& item, bool inA, const std::string& path, const std::string& shown, int wanted) {
    if (wanted == 2) Row(inA ? DiffStatus::Deleted : DiffStatus::Added, path, shown, inA ? &item : nullptr,
                         inA ? nullptr : &item);
    if (item.Directory) OneSidedBelow(item, inA, path, shown, wanted);
  }

  void OneSidedBelow(const TItem& dir, bool inA, const std::string& path, const std::string& shown,
                     int wanted = 2) {
    const TSide& side = inA ? a_ : b_;
    for (const TItem& child : side.Children(dir)) {
      const std::string childPath = Joined(path, child.Name);
      const std::string childShown = shown + "/" + (child.Shown ? child.Name : Cp1252ToUtf8(child.Name));
      // Below a directory that is wanted in full everything is wanted too, so the path match is
      // needed only while wanted is 1.
      const int childWanted = wanted == 2 ? 2 : Wanted(childPath);
      if (childWanted == 0) continue;
      if (!child.Skipped.empty()) {
        if (childWanted == 2) warnings_.push_back(child.Skipped);
        continue;
      }
      if (!child.Trouble.empty()) {
        if (childWanted != 2) continue;
        Difference& d = Row(DiffStatus::Trouble, childPath, childShown, inA ? &child : nullptr,
                            inA ? nullptr : &child);
        d.Reason = child.Trouble;
        d.TroubleKind = child.TroubleKind;
        continue;
      }
      OneSided(child, inA, childPath, childShown, childWanted);
    }
  }

  // Grows rows_ and equal_ together so that one index serves both. The returned reference is good
  // only until the next call, which may move the rows.
  Difference& Row(DiffStatus status, const std::string& path, const std::string& shown, const TItem* x,
                  const TItem* y) {
    Difference& d = rows_.emplace_back();
    equal_.push_back(0);
    d.Status = status;
    d.Path = path;
    d.Shown = shown;
    if (x) Describe(*x, d.DirectoryA, d.SizeA, d.NodeA, d.HostA);
    if (y) Describe(*y, d.DirectoryB, d.SizeB, d.NodeB, d.HostB);
    return d;
  }

  static void Describe(const TItem& item, bool& directory, uint64_t& size, uint32_t& node, std::string& host) {
    directory = item.Directory;
    size = item.Size;
    node = item.Node;
    if (item.Source) host = item.Source->Path;
  }

  // --- contents ------------------------------------------------------------------
  void CompareContents() {
    // The cache serves SameDecoded, which is reached only when both items are archive entries.
    if (a_.Archive() && b_.Archive()) cache_ = std::make_unique<TPieceCache>(kPieceCacheBytes);
    // The largest first, so one big file doesn't end the run alone.
    std::vector<size_t> byLength(jobs_.size());
    for (size_t k = 0; k < byLength.size(); ++k) byLength[k] = k;
    std::stable_sort(byLength.begin(), byLength.end(),
                     [&](size_t p, size_t q) { return jobs_[p].A.Size > jobs_[q].A.Size; });
    // Neither rows_ nor equal_ grows any more, and each job writes only the elements of its own
    // row, so workers don't touch each other's results.
    ParallelFor(byLength.size(), [&](size_t k) { Settle(jobs_[byLength[k]]); });
  }

  void Settle(const TContentJob& job) {
    Difference& d = rows_[job.Row];
    try {
      if (!SameBytes(job)) return;
      // Dates count only once the bytes agree. A folder's item keeps Date 0, so a pair with a host
      // file is left out instead of always looking redated.
      if (options_.Dates && job.A.Node != NotFound && job.B.Node != NotFound && job.A.Date != job.B.Date)
        d.Status = DiffStatus::Dated;
      else
        equal_[job.Row] = 1;
    } catch (const EVFSError& e) {
      // A failed read becomes the reason on this one row, and the other jobs go on.
      d.Status = DiffStatus::Trouble;
      d.Reason = e.what();
      d.TroubleKind = e.Kind();
    }
  }

  bool SameBytes(const TContentJob& job) {
    if (job.A.Size == 0) return true;
    if (job.A.Source) return SameAsHost(*b_.Archive(), job.B.Node, job.A.Source->Path);
    if (job.B.Source) return SameAsHost(*a_.Archive(), job.A.Node, job.B.Source->Path);
    if (job.A.Compressed == job.B.Compressed && job.A.StoredSize == job.B.StoredSize) {
      if (SameChains(job)) return true;
      // For uncompressed entries unequal chains settle the matter. Two compressed chains can
      // differ and still decode to the same bytes, so those go on to SameDecoded.
      if (!job.A.Compressed) return false;
    }
    return SameDecoded(job);
  }

  // Two entries stored alike are equal when their chains hold the same bytes.
  bool SameChains(const TContentJob& job) {
    TVFSFile& a = *a_.Archive();
    TVFSFile& b = *b_.Archive();
    RequireReadable(a, job.A.Node);
    RequireReadable(b, job.B.Node);
    TChainReader x(a, a.ChainOf(*a.Tree->Node(job.A.Node).Entry), job.A.StoredSize);
    TChainReader y(b, b.ChainOf(*b.Tree->Node(job.B.Node).Entry), job.B.StoredSize);
    // One share covers both buffers: a stored size of 300,000 asks for 600,000 bytes, and each
    // buffer gets half of what share.Bytes() reports.
    TReadShare share = TakeReadShare(2 * std::min<size_t>(kBlock, job.A.StoredSize));
    std::vector<uint8_t> p(share.Bytes() / 2), q(share.Bytes() / 2);
    while (x.Remaining() > 0) {
      const size_t n = x.Read(p.data(), p.size());
      // The second reader is asked for exactly the n bytes the first delivered, which keeps both
      // at the same position.
      if (y.Read(q.data(), n) != n || std::memcmp(p.data(), q.data(), n) != 0) return false;
    }
    return true;
  }

  static void RequireReadable(TVFSFile& a, uint32_t node) {
    const std::string damage = a.NodeDamage(node);
    if (!damage.empty())
      throw EVFSError(a.FileName + ": \"" + Cp1252ToUtf8(a.Tree->Node(node).Path) + "\" is damaged: " + damage,
                      ErrorKind::Damaged);
  }

  // Decodes A from front to back and lets its blocks set the pace: for each one, the same count of
  // bytes is read from B at offset, through the piece cache.
  bool SameDecoded(const TContentJob& job) {
    TStoredFileRange other(*b_.Archive(), job.B.Node, *cache_, job.B.Node);
    std::vector<uint8_t> theirs;
    uint64_t offset = 0;
    return Streams(*a_.Archive(), job.A.Node, [&](const uint8_t* data, size_t count) {
      theirs.resize(count);
      if (other.Read(offset, theirs.data(), count) != count) return false;
      offset += count;
      return std::memcmp(theirs.data(), data, count) == 0;
    });
  }

  static bool SameAsHost(TVFSFile& a, uint32_t node, const std::string& hostPath) {
    std::unique_ptr<TFileHandle> host = TFileSystem::Current().Open(hostPath, TOpenMode::ReadOnly);
    const TVFSEntry& e = *a.Tree->Node(node).Entry;
    const uint64_t length = HasAttr(e.Attribs, vfaCompressed) ? e.UnCompSize : e.Size;
    // Checked again on the open handle, as the file may have changed since it was listed. Only the
    // archive's bytes are streamed, so a host file that had grown would otherwise pass as equal.
    if (host->Size() != length) return false;
    std::vector<uint8_t> theirs;
    uint64_t offset = 0;
    return Streams(a, node, [&](const uint8_t* data, size_t count) {
      theirs.resize(count);
      if (host->ReadAt(offset, theirs.data(), count) != count) return false;
      offset += count;
      return std::memcmp(theirs.data(), data, count) == 0;
    });
  }

  // Streams a stored file's decoded bytes to same, which says whether each
  // block agrees; the first block that doesn't ends the read.
  template <class Same>
  static bool Streams(TVFSFile& a, uint32_t node, Same same) {
    try {
      ReadStoredFile(a, node, [&](const uint8_t* data, size_t count) {
        if (!same(data, count)) throw TDiffers{};
      });
    } catch (const TDiffers&) {
      return false;
    }
    return true;
  }

  const TSide& a_;
  const TSide& b_;
  const corvanta::CompareOptions& options_;
  TCompareOrder order_;
  std::vector<Difference> rows_;
  std::vector<std::string> warnings_;
  // Holds char and not bool, because std::vector<bool> packs flags together and workers setting
  // neighbouring ones would race.
  std::vector<char> equal_;
  std::vector<TContentJob> jobs_;
  std::unique_ptr<TPieceCache> cache_;
};

}  // namespace

corvanta::CompareOutcome CompareSides(const TCompareSide& a, const TCompareSide& b,
                                     const corvanta::CompareOptions& options, TCompareOrder order) {
  // Named locals, because the comparer refers to them until Run returns.
  const TSide sideA(a), sideB(b);
  return TComparer(sideA, sideB, options, order).Run();
}

}  // namespace vfs
