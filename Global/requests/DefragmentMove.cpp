#include "DefragmentMove.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ChainRuns.h"
#include "ChainWalk.h"
#include "FileInterface.h"
#include "PrefixDigest.h"
#include "TransactionFile.h"
#include "VFSFile.h"
#include "VFSTree.h"

namespace vfs {

namespace {

constexpr uint32_t kFirstClusterField = 76;  // within an entry's 88-byte record

bool DigestCleared(const TVFSHeader& h) {
  return std::all_of(std::begin(h.MD5Sum), std::end(h.MD5Sum), [](uint8_t b) { return b == 0; });
}

}  // namespace

uint64_t TDefragMover::ChunkBytes = 16u << 20;

TDefragMover::TDefragMover(TVFSFile& archive, uint64_t commitEveryBytes)
    : a_(archive), commitEvery_(commitEveryBytes) {
  NoteLayout();
  freeNeedsNoJournal_ = DigestCleared(a_.Header);
}

void TDefragMover::NoteLayout() {
  const uint32_t C = a_.Header.Num_Clusters;
  rows_ = a_.ClusterRows();
  successor_.assign(C, NotFound);
  predecessor_.assign(C, NotFound);
  firstOwner_.assign(C, NotFound);
  const TVFSTree& tree = *a_.Tree;
  firstOf_.assign(tree.Count(), NotFound);
  std::vector<uint32_t> owner(C, NotFound);
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive() || !a_.IsClusterNumber(n.Entry->FirstCluster)) continue;
    firstOf_[i] = n.Entry->FirstCluster - 1;
    firstOwner_[firstOf_[i]] = i;
    TChainWalk walk = WalkChain(rows_, n.Entry->FirstCluster, UINT32_MAX, {&owner, i});
    for (size_t k = 1; k < walk.Rows.size(); ++k) {
      successor_[walk.Rows[k - 1]] = walk.Rows[k];
      predecessor_[walk.Rows[k]] = walk.Rows[k - 1];
    }
  }
  tables_.resize(size_t(a_.DataOffset - a_.ClusterTableOffset));
  ReadAtZeroFill(a_.File(), a_.ClusterTableOffset, tables_.data(), tables_.size());
}

// A rollback leaves the clusters free before the move as they are now only
// when they are journaled; with the digest on disk cleared, no one can tell
// what they held, so they need not be. Done with the first node that moves
// anything, so a stop asked for meanwhile still finds that node placed.
void TDefragMover::ClearDigestForFreeWrites() {
  if (freeNeedsNoJournal_ || commitEvery_ == 0) return;
  Commit();
  freeNeedsNoJournal_ = true;
}

std::unique_ptr<TPrefixDigest> TDefragMover::Run(TDefragPlan planned,
                                                  const std::function<bool()>& abortRequested,
                                                  const std::function<void(uint32_t, uint32_t)>& progress) {
  planned_ = std::move(planned);
  const TDefragPlan& plan = planned_;
  plan_ = &planned_;
  S_ = plan.ClusterSize;
  const uint32_t C = uint32_t(plan.Source.size());
  location_.resize(C);
  for (uint32_t p = 0; p < C; ++p) location_[p] = p;
  done_.assign(C, false);
  inFile_.assign(C, false);
  TVFSTree& tree = *a_.Tree;
  finalFirst_.assign(tree.Count(), 0);
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive()) finalFirst_[i] = tree.Node(i).Entry->FirstCluster;
  digest_ = std::make_unique<TPrefixDigest>();
  digest_->AddBytes(a_.HeaderAreaBytes());
  digest_->AddBytes(plan.Tables);
  // The rest is read as the moves go, from wherever its bytes are then.
  if (plan.FinalLength > plan.DataOffset)
    digest_->AddReader(plan.DataOffset, plan.FinalLength - plan.DataOffset,
                       [this](uint64_t offset, uint8_t* out, size_t count) { ReadFinal(offset, out, count); });

  std::vector<uint32_t> placedOf(tree.Count(), NotFound);
  for (uint32_t k = 0; k < plan.Placed.size(); ++k) placedOf[plan.Placed[k].Node] = k;
  const uint32_t count = tree.Count();
  if (progress) progress(0, count);
  for (uint32_t i = 0; i < count; ++i) {
    if (abortRequested && abortRequested()) {
      // What is done stays; the tables and the tree are read back as it
      // stands. The digest's reader goes first: the reload rewrites what it reads.
      digest_.reset();
      MoveChunk();
      WriteLinks();
      ShowFirstClusters();
      a_.Reload();
      return nullptr;
    }
    if (progress) progress(i, count);
    if (!tree.Node(i).IsLive()) continue;
    if (placedOf[i] != NotFound) PlaceNode(plan.Placed[placedOf[i]]);
    AfterNode();
  }
  // The cycles of free and unowned clusters alone.
  for (uint32_t p = 0; p < C; ++p)
    if (!done_[p] && plan.InPlay(p)) RunCycle(p);
  MoveChunk();
  FinishLayout();
  // The reader above uses this mover: it must be done before the mover goes.
  digest_->Wait();
  return std::move(digest_);
}

void TDefragMover::PlaceNode(const TDefragPlan::TPlaced& placed) {
  for (uint32_t p = placed.First; p < placed.First + placed.Count; ++p) {
    if (done_[p] || !plan_->InPlay(p)) continue;
    ClearDigestForFreeWrites();
    RunCycle(p);
  }
}

// Position c[k] takes the bytes of c[k + 1], the last one those of c[0],
// held aside: the moves go out in chunks, each reading all it needs before
// it writes, and each cluster is read before the chunk that overwrites it.
void TDefragMover::RunCycle(uint32_t target) {
  const TDefragPlan& plan = *plan_;
  std::vector<uint32_t> cycle{target};
  for (uint32_t p = plan.Source[target]; p != target; p = plan.Source[p]) cycle.push_back(p);
  const uint32_t last = cycle.back();
  if (cycle.size() > 1 && plan.Fill[last] != TFinalFill::Zeros) {
    std::vector<uint8_t> first = ReadCluster(target);
    std::lock_guard<std::mutex> lock(digestMutex_);
    held_[last] = std::move(first);
  }
  for (size_t k = 0; k < cycle.size(); ++k) {
    const uint32_t to = cycle[k];
    done_[to] = true;
    if (plan.Fill[to] == TFinalFill::Zeros) {
      moves_.push_back({to, kZeros});
    } else if (k + 1 < cycle.size()) {
      moves_.push_back({to, cycle[k + 1]});
    } else if (cycle.size() > 1) {
      moves_.push_back({to, kHeld});
    } else {
      moves_.push_back({to, kStays});  // written by the tree in place: its final bytes come last
    }
    if (uint64_t(moves_.size()) * S_ >= ChunkBytes) MoveChunk();
  }
}

std::vector<uint8_t> TDefragMover::ReadCluster(uint32_t position) {
  std::vector<uint8_t> bytes(S_);
  ReadAtZeroFill(a_.File(), ClusterOffset(position), bytes.data(), S_);
  return bytes;
}

uint64_t TDefragMover::ClusterOffset(uint32_t position) const { return a_.DataOffset + uint64_t(position) * S_; }

// Runs of consecutive positions, as byte ranges widened to whole blocks.
std::vector<std::pair<uint64_t, uint64_t>> TDefragMover::RunsOf(const std::vector<uint32_t>& sorted) const {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  const uint64_t B = TTransactionFile::BlockSize;
  for (const TClusterRun& run : ChainRuns(sorted)) {
    const uint64_t start = ClusterOffset(run.First) / B * B;
    const uint64_t end = (ClusterOffset(run.First + run.Count) + B - 1) / B * B;
    runs.push_back({start, end - start});
  }
  return runs;
}

// One chunk: every cluster it touches read in runs, the old bytes of what
// it overwrites saved, then the new bytes written in runs.
void TDefragMover::MoveChunk() {
  if (moves_.empty()) return;
  std::vector<uint32_t> touched;
  for (const TMove& m : moves_) {
    touched.push_back(m.To);
    if (m.From < kStays) touched.push_back(m.From);
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  const std::vector<std::pair<uint64_t, uint64_t>> runs = RunsOf(touched);
  TChunkBytes now = ReadRuns(runs);
  TTransactionFile& txn = *a_.Transaction();
  for (const TMove& m : moves_)
    if (freeNeedsNoJournal_ && rows_[m.To].Next == 0) txn.NeedsNoJournal(ClusterOffset(m.To), S_);
  for (const auto& [offset, bytes] : now.Runs) txn.SaveOldBytes(offset, bytes.data(), bytes.size());
  txn.SyncJournal();
  {
    // The digest reads each cluster where it is, before or after the move.
    std::lock_guard<std::mutex> lock(digestMutex_);
    WriteMoves(now);
    for (const TMove& m : moves_) Arrived(m.To);
    for (const TMove& m : moves_)
      if (m.From == kHeld) held_.erase(m.To);
  }
  moves_.clear();
}

TDefragMover::TChunkBytes TDefragMover::ReadRuns(const std::vector<std::pair<uint64_t, uint64_t>>& runs) {
  TChunkBytes chunk;
  for (const auto& [offset, count] : runs) {
    chunk.Runs.push_back({offset, std::vector<uint8_t>(size_t(count))});
    ReadAtZeroFill(a_.File(), offset, chunk.Runs.back().second.data(), size_t(count));
  }
  return chunk;
}

const uint8_t* TDefragMover::TChunkBytes::At(uint64_t offset) const {
  auto it = std::upper_bound(Runs.begin(), Runs.end(), offset,
                             [](uint64_t o, const auto& run) { return o < run.first; });
  --it;
  return it->second.data() + (offset - it->first);
}

void TDefragMover::WriteMoves(const TChunkBytes& now) {
  std::vector<const TMove*> order;
  for (const TMove& m : moves_)
    if (m.From != kStays) order.push_back(&m);
  std::sort(order.begin(), order.end(), [](const TMove* x, const TMove* y) { return x->To < y->To; });
  TTransactionFile& txn = *a_.Transaction();
  std::vector<uint8_t> run;
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    run.clear();
    for (; j < order.size() && order[j]->To == order[i]->To + (j - i); ++j) {
      const TMove& m = *order[j];
      if (m.From == kZeros)
        run.insert(run.end(), S_, 0);
      else if (m.From == kHeld)
        run.insert(run.end(), held_.at(m.To).begin(), held_.at(m.To).end());
      else
        run.insert(run.end(), now.At(ClusterOffset(m.From)), now.At(ClusterOffset(m.From)) + S_);
    }
    txn.WriteSaved(ClusterOffset(order[i]->To), run.data(), run.size());
    i = j;
  }
}

void TDefragMover::Arrived(uint32_t position) {
  location_[plan_->Source[position]] = position;
  movedSinceCommit_.push_back(plan_->Source[position]);
  inFile_[position] = true;
}

void TDefragMover::AfterNode() {
  if (commitEvery_ == 0 || a_.PendingChangeBytes() + uint64_t(moves_.size()) * S_ < commitEvery_) return;
  MoveChunk();
  Commit();
}

void TDefragMover::Commit() {
  MoveChunk();
  WriteLinks();
  ShowFirstClusters();
  a_.WriteHeader(true);
}

// Every reference to a cluster moved since the last commit follows it: the
// rows of the moved cluster and its predecessor, and the first cluster of
// the entry it starts.
void TDefragMover::WriteLinks() {
  for (uint32_t moved : movedSinceCommit_) {
    WriteRow(location_[moved]);
    if (predecessor_[moved] != NotFound) WriteRow(location_[predecessor_[moved]]);
    if (firstOwner_[moved] != NotFound) PatchFirstCluster(firstOwner_[moved]);
  }
  movedSinceCommit_.clear();
}

void TDefragMover::WriteRow(uint32_t position) {
  const uint32_t cluster = done_[position] ? plan_->Source[position] : position;
  const uint32_t next = successor_[cluster];
  uint8_t row[8];
  StoreU32(row, uint32_t(rows_[cluster].Used));
  StoreU32(row + 4, next != NotFound ? location_[next] + 1 : rows_[cluster].Next);
  WriteTableBytes(a_.ClusterTableOffset + 8ull * position, row, sizeof row);
}

void TDefragMover::PatchFirstCluster(uint32_t node) {
  uint8_t number[4];
  StoreU32(number, location_[firstOf_[node]] + 1);
  const TTreeFileInfo& n = a_.Tree->Node(node);
  if (n.Parent == -1) {
    WriteTableBytes(a_.EntryTableOffset + uint64_t(EntryRecordSize) * n.RootSlot + kFirstClusterField, number, 4);
    return;
  }
  // The field lies in the parent's data, which may span two clusters there.
  const uint64_t field = uint64_t(a_.Tree->PlaceInParent(node)) * EntryRecordSize + kFirstClusterField;
  uint32_t cluster = firstOf_[uint32_t(n.Parent)];
  for (uint64_t k = 0; k < field / S_; ++k) cluster = successor_[cluster];
  for (uint32_t b = 0; b < 4; ++b) {
    const uint64_t at = field + b;
    if (b > 0 && at % S_ == 0) cluster = successor_[cluster];
    a_.File().WriteAt(a_.DataOffset + uint64_t(location_[cluster]) * S_ + at % S_, number + b, 1);
  }
}

void TDefragMover::WriteTableBytes(uint64_t offset, const uint8_t* bytes, size_t count) {
  a_.File().WriteAt(offset, bytes, count);
  std::memcpy(&tables_[size_t(offset - a_.ClusterTableOffset)], bytes, count);
}

// The hash list written by a commit names each file's first cluster.
void TDefragMover::ShowFirstClusters() {
  TVFSTree& tree = *a_.Tree;
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive() && firstOf_[i] != NotFound) tree.Nodes[i].Entry->FirstCluster = location_[firstOf_[i]] + 1;
}

void TDefragMover::FinishLayout() {
  movedSinceCommit_.clear();
  WriteTableChanges();
  for (const auto& [position, bytes] : plan_->Written) a_.File().WriteAt(a_.DataOffset + uint64_t(position) * S_, bytes.data(), S_);
  const uint64_t length = a_.File().Size();
  if (length < plan_->FinalLength) {
    const std::vector<uint8_t> zeros(size_t(plan_->FinalLength - length));
    a_.File().WriteAt(length, zeros.data(), zeros.size());
  }
  TVFSTree& tree = *a_.Tree;
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive()) tree.Nodes[i].Entry->FirstCluster = finalFirst_[i];
}

// The tables as the plan leaves them, written where they differ from the
// last ones written; differences a few bytes apart go in one write.
void TDefragMover::WriteTableChanges() {
  const std::vector<uint8_t>& target = plan_->Tables;
  constexpr size_t kJoin = 64;
  for (size_t i = 0; i < target.size();) {
    if (target[i] == tables_[i]) {
      ++i;
      continue;
    }
    size_t end = i + 1, same = 0;
    for (; end < target.size() && same < kJoin; ++end) same = target[end] == tables_[end] ? same + 1 : 0;
    end -= same;
    WriteTableBytes(a_.ClusterTableOffset + i, &target[i], end - i);
    i = end;
  }
}

// The final bytes at offset, on the digest's thread: in the plan, in the
// file where the cluster that ends up there lies at that moment, or held
// aside for the move.
void TDefragMover::ReadFinal(uint64_t offset, uint8_t* out, size_t count) {
  const TDefragPlan& plan = *plan_;
  const uint64_t clustersEnd = plan.DataOffset + uint64_t(plan.Source.size()) * S_;
  TFileHandle& base = a_.Transaction()->Base();
  for (uint64_t at = offset, end = offset + count; at < end;) {
    if (at >= clustersEnd) {
      ReadAtZeroFill(base, at, out + (at - offset), size_t(end - at));
      return;
    }
    const uint32_t p = uint32_t((at - plan.DataOffset) / S_);
    const uint64_t within = (at - plan.DataOffset) % S_;
    const size_t n = size_t(std::min<uint64_t>(S_ - within, end - at));
    ReadFinalPiece(p, within, out + (at - offset), n);
    at += n;
  }
}

void TDefragMover::ReadFinalPiece(uint32_t p, uint64_t within, uint8_t* out, size_t n) {
  const TDefragPlan& plan = *plan_;
  if (plan.Fill[p] == TFinalFill::Zeros) {
    std::memset(out, 0, n);
    return;
  }
  if (plan.Fill[p] == TFinalFill::Written) {
    std::memcpy(out, plan.Written.at(p).data() + within, n);
    return;
  }
  std::lock_guard<std::mutex> lock(digestMutex_);
  uint32_t from = p;
  if (plan.InPlay(p) && !inFile_[p]) {
    from = plan.Source[p];
    if (inFile_[from]) {
      std::memcpy(out, held_.at(p).data() + within, n);
      return;
    }
  }
  ReadAtZeroFill(a_.Transaction()->Base(), ClusterOffset(from) + within, out, n);
}

}  // namespace vfs
