// Carrying out a defragmentation plan: the data moves along the cycles of
// the plan's layout, so each cluster is read once and written once. Between
// commits the archive is the one from before with whole cycles done: every
// row, first cluster and directory record follows its cluster there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "DefragmentPlan.h"
#include "VfsTypes.h"

namespace vfs {

class TVFSFile;
class TPrefixDigest;

class TDefragMover {
 public:
  // Notes the layout as it is, before the plan changes the tables in
  // memory. With commitEveryBytes, commits after the node at which that many
  // bytes are pending; then the clusters that are free before the first
  // move need no journal, once the digest on disk is cleared.
  TDefragMover(TVFSFile& archive, uint64_t commitEveryBytes);
  // Places the nodes in order, asking abortRequested before each. Returns
  // the digest of the finished archive, worked out beside the moves, or
  // none when stopped (the archive is then read again as it stands, partly
  // defragmented).
  std::unique_ptr<TPrefixDigest> Run(TDefragPlan plan, const std::function<bool()>& abortRequested,
                                     const std::function<void(uint32_t, uint32_t)>& progress);
  // The most bytes of clusters one chunk of moves reads and writes at once
  // (tests make it small, to split cycles over chunks).
  static uint64_t ChunkBytes;

 private:
  void NoteLayout();
  void ClearDigestForFreeWrites();
  void PlaceNode(const TDefragPlan::TPlaced& placed);
  void RunCycle(uint32_t target);
  std::vector<uint8_t> ReadCluster(uint32_t position);
  uint64_t ClusterOffset(uint32_t position) const;
  std::vector<std::pair<uint64_t, uint64_t>> RunsOf(const std::vector<uint32_t>& sorted) const;
  // The bytes of a chunk's clusters, as read, by runs sorted by offset.
  struct TChunkBytes {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> Runs;
    const uint8_t* At(uint64_t offset) const;
  };
  void MoveChunk();
  TChunkBytes ReadRuns(const std::vector<std::pair<uint64_t, uint64_t>>& runs);
  void WriteMoves(const TChunkBytes& now);
  void Arrived(uint32_t position);
  void AfterNode();
  void WriteLinks();
  void WriteRow(uint32_t position);
  void PatchFirstCluster(uint32_t node);
  void WriteTableBytes(uint64_t offset, const uint8_t* bytes, size_t count);
  void ShowFirstClusters();
  void Commit();
  void FinishLayout();
  void WriteTableChanges();
  void ReadFinal(uint64_t offset, uint8_t* out, size_t count);
  void ReadFinalPiece(uint32_t position, uint64_t within, uint8_t* out, size_t count);

  // A move of the chunk under way: the cluster at From goes To; From may
  // also name zeros, the bytes held aside, or no move at all.
  static constexpr uint32_t kStays = 0xFFFFFFFDu, kHeld = 0xFFFFFFFEu, kZeros = 0xFFFFFFFFu;
  struct TMove {
    uint32_t To, From;
  };

  TVFSFile& a_;
  const TDefragPlan* plan_ = nullptr;
  uint64_t commitEvery_;
  uint32_t S_ = 0;
  bool freeNeedsNoJournal_ = false;
  // The layout before the first move, by position.
  std::vector<TVFSClusterEntry> rows_;
  std::vector<uint32_t> successor_, predecessor_;
  std::vector<uint32_t> firstOwner_;  // the node whose chain starts there
  std::vector<uint32_t> firstOf_;     // by node: its first cluster
  std::vector<uint32_t> finalFirst_;  // by node: its FirstCluster number in the plan
  std::vector<uint8_t> tables_;       // the tables as last written
  // Where each cluster from before is now; which positions hold their final cluster.
  std::vector<uint32_t> location_;
  std::vector<bool> done_;
  std::vector<uint32_t> movedSinceCommit_;
  std::vector<TMove> moves_;
  std::unordered_map<uint32_t, std::vector<uint8_t>> held_;
  TDefragPlan planned_;
  // The digest reads the final bytes beside the moves: which positions
  // hold their final bytes in the file, under digestMutex_ with held_.
  std::vector<bool> inFile_;
  std::mutex digestMutex_;
  // Last, so it stops before what its reader uses goes.
  std::unique_ptr<TPrefixDigest> digest_;
};

}  // namespace vfs
