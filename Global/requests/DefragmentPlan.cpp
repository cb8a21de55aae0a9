/*
 * Works out a defragmented layout without writing to the archive's file. PlanDefragment puts an
 * in-memory view in place of the archive's handle and runs TDefragmenter on it, so table writes
 * land in a copy of the file's head and data swaps only exchange tokens. What the tokens and the
 * head hold at the end becomes the plan: the bytes of the tables, and for each position the
 * cluster it takes and how it is filled.
 */
#include "DefragmentPlan.h"

#include <algorithm>
#include <cstring>

#include "Defragment.h"
#include "FileInterface.h"
#include "VFSFile.h"
#include "VfsErrors.h"

namespace vfs {

namespace {

// The archive as the swaps see it: the tables in memory, and every cluster
// a token naming the position whose bytes it holds, or bytes of its own once
// something writes into it. Reads of a token read the real file.
class TPlanFile final : public TFileHandle {
 public:
  TPlanFile(TFileHandle& real, const TDefragPlan& geometry, uint32_t clusters)
      : TFileHandle(real.Path()), real_(real), S_(geometry.ClusterSize), dataOffset_(geometry.DataOffset),
        dataEnd_(geometry.DataOffset + uint64_t(clusters) * geometry.ClusterSize), extent_(real.Size()),
        head_(size_t(geometry.DataOffset)), tokens_(clusters) {
    ReadAtZeroFill(real_, 0, head_.data(), head_.size());
    for (uint32_t p = 0; p < clusters; ++p) tokens_[p] = {p, TFinalFill::Moved, {}};
  }

  // The flags describe a and b before the exchange, so they apply crosswise afterwards: a's old
  // token is at b by then.
  void SwapData(uint32_t a, uint32_t b, bool aHoldsData, bool bHoldsData) {
    std::swap(tokens_[a], tokens_[b]);
    // What came from a free row is zeros now.
    if (!aHoldsData) MakeZeros(tokens_[b]);
    if (!bHoldsData) MakeZeros(tokens_[a]);
    // A swap counts as writing both clusters whole: with a = 2 and b = 7 the file reaches at least
    // the end of cluster 7, dataOffset_ + 8 * S_.
    extent_ = std::max(extent_, dataOffset_ + (uint64_t(std::max(a, b)) + 1) * S_);
  }

  void Finish(TDefragPlan& plan) {
    plan.Tables.assign(head_.begin() + long(plan.ClusterTableOffset), head_.end());
    plan.FinalLength = extent_;
    plan.Source.resize(tokens_.size());
    plan.Fill.resize(tokens_.size());
    for (uint32_t p = 0; p < tokens_.size(); ++p) {
      // Origins are only ever exchanged, even for zeroed or written clusters, so Source stays a
      // permutation and TDefragMover's cycles close.
      plan.Source[p] = tokens_[p].Origin;
      plan.Fill[p] = tokens_[p].Fill;
      // Takes the bytes out of the token, so the view can't be read after this.
      if (tokens_[p].Fill == TFinalFill::Written) plan.Written[p] = std::move(tokens_[p].Bytes);
    }
  }

  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    const uint64_t size = Size();
    if (offset >= size) return 0;
    count = size_t(std::min<uint64_t>(count, size - offset));
    ForPieces(offset, count, [&](uint64_t at, size_t n, uint8_t* out) { ReadPiece(at, out, n); },
              static_cast<uint8_t*>(buffer));
    return count;
  }

  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    // Checked before the first piece, so a refused write leaves the view as it was.
    if (offset + count > dataEnd_) throw EVFSError("Can't plan a write past the clusters of " + Path());
    auto* in = const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer));
    ForPieces(offset, count, [&](uint64_t at, size_t n, uint8_t* from) { WritePiece(at, from, n); }, in);
    extent_ = std::max(extent_, offset + count);
  }

  uint64_t Size() override { return extent_; }
  void Reserve(uint64_t) override {}
  void Sync() override {}

 private:
  struct TToken {
    uint32_t Origin;
    TFinalFill Fill;
    std::vector<uint8_t> Bytes;
  };

  static void MakeZeros(TToken& t) {
    t.Fill = TFinalFill::Zeros;
    t.Bytes.clear();
  }

  // Splits [offset, offset + count) at the start of the data area and at
  // cluster boundaries within it.
  template <typename Each>
  void ForPieces(uint64_t offset, size_t count, Each&& each, uint8_t* bytes) const {
    // With dataOffset_ 8192 and S_ 4096, 5000 bytes at 8000 split into 192 at 8000, 4096 at 8192
    // and 712 at 12288.
    for (uint64_t at = offset, end = offset + count; at < end;) {
      uint64_t pieceEnd = end;
      if (at < dataOffset_) pieceEnd = std::min(end, dataOffset_);
      else if (at < dataEnd_) pieceEnd = std::min(end, dataOffset_ + ((at - dataOffset_) / S_ + 1) * S_);
      each(at, size_t(pieceEnd - at), bytes + (at - offset));
      at = pieceEnd;
    }
  }

  void ReadPiece(uint64_t at, uint8_t* out, size_t n) {
    if (at < dataOffset_) {
      std::memcpy(out, &head_[size_t(at)], n);
      return;
    }
    if (at >= dataEnd_) {
      ReadAtZeroFill(real_, at, out, n);
      return;
    }
    const TToken& t = tokens_[size_t((at - dataOffset_) / S_)];
    const uint64_t within = (at - dataOffset_) % S_;
    if (t.Fill == TFinalFill::Moved)
      ReadAtZeroFill(real_, dataOffset_ + uint64_t(t.Origin) * S_ + within, out, n);
    else if (t.Fill == TFinalFill::Zeros)
      std::memset(out, 0, n);
    else
      std::memcpy(out, t.Bytes.data() + within, n);
  }

  void WritePiece(uint64_t at, const uint8_t* from, size_t n) {
    if (at < dataOffset_) {
      std::memcpy(&head_[size_t(at)], from, n);
      return;
    }
    const uint32_t position = uint32_t((at - dataOffset_) / S_);
    TToken& t = tokens_[position];
    // The first write into a cluster fetches all its present bytes, as a write may cover only part
    // of it; Fill changes after that, since ReadPiece goes by it.
    if (t.Fill != TFinalFill::Written) {
      std::vector<uint8_t> bytes(S_);
      ReadPiece(dataOffset_ + uint64_t(position) * S_, bytes.data(), S_);
      t.Bytes = std::move(bytes);
      t.Fill = TFinalFill::Written;
    }
    std::memcpy(t.Bytes.data() + (at - dataOffset_) % S_, from, n);
  }

  TFileHandle& real_;
  const uint64_t S_, dataOffset_, dataEnd_;
  uint64_t extent_;
  std::vector<uint8_t> head_;
  std::vector<TToken> tokens_;
};

// Puts the plan's view in place of the archive's file while the swaps run.
struct TViewSwap {
  TVFSFile& archive;
  std::unique_ptr<TFileHandle> real;
  // The real handle stays alive here, as the view reads through a reference to it; the destructor
  // puts it back even when the swaps throw.
  TViewSwap(TVFSFile& a, std::unique_ptr<TFileHandle> view) : archive(a), real(std::move(a.Handle)) {
    archive.Handle = std::move(view);
  }
  ~TViewSwap() { archive.Handle = std::move(real); }
};

}  // namespace

// Afterwards the tree in memory names the planned first clusters while the file has the old
// layout, so a TDefragMover must be constructed before this call.
TDefragPlan PlanDefragment(TVFSFile& archive) {
  TDefragPlan plan;
  plan.ClusterSize = archive.Header.Cluster_Size;
  plan.ClusterTableOffset = archive.ClusterTableOffset;
  plan.DataOffset = archive.DataOffset;
  auto view = std::make_unique<TPlanFile>(archive.File(), plan, archive.Header.Num_Clusters);
  TPlanFile& planFile = *view;
  {
    TViewSwap swap(archive, std::move(view));
    TDefragmenter swaps(archive, [&](uint32_t a, uint32_t b, bool aHolds, bool bHolds) {
      planFile.SwapData(a, b, aHolds, bHolds);
    });
    swaps.DoDefragment({}, {});
    plan.Placed = swaps.Placed();
    // Has to come before the scope ends, because restoring the real handle destroys the view.
    planFile.Finish(plan);
  }
  return plan;
}

}  // namespace vfs
