/*
 * Stores a stream of bytes in free clusters before the chain that will own them exists. Append
 * collects bytes and writes whole clusters once 1 MiB is pending; Finish writes the padded rest,
 * allocates the chain and fills in the entry. Until Finish nothing is claimed, so no other
 * allocation may come in between.
 */
#include "ChainStreamWriter.h"

#include <algorithm>

#include "VFSFile.h"
#include "VfsErrors.h"

namespace vfs {

namespace {
constexpr size_t kFlushBytes = 1 << 20;
}

TChainStreamWriter::TChainStreamWriter(TVFSFile& archive)
    : a_(archive), S_(archive.Header.Cluster_Size) {}

// Picks clusters on demand, each above the one before, and remembers them. Restart keeps the list,
// so a second attempt overwrites the same clusters.
uint32_t TChainStreamWriter::ClusterAt(size_t k) {
  while (clusters_.size() <= k) {
    uint32_t from = clusters_.empty() ? 0 : clusters_.back() + 1;
    uint32_t row = a_.FreeClusterAtOrAfter(from);
    if (row == NotFound)
      throw EVFSError(a_.FileName + " is full: no free cluster is left");
    clusters_.push_back(row);
  }
  return clusters_[k];
}

void TChainStreamWriter::Append(const uint8_t* data, size_t count) {
  pending_.insert(pending_.end(), data, data + count);
  length_ += count;
  if (pending_.size() >= kFlushBytes) FlushFullClusters(false);
}

void TChainStreamWriter::Restart() {
  pending_.clear();
  pendingFirst_ = 0;
  length_ = 0;
}

// Writes the pending bytes that fill whole clusters (all of them, padded,
// when all is set), one write per run of consecutive clusters.
void TChainStreamWriter::FlushFullClusters(bool all) {
  size_t full = pending_.size() / S_;
  // With 4096-byte clusters and 10000 bytes pending, full is 2; when all is set, count is 3 and
  // the bytes are padded to 12288.
  size_t count = all ? (pending_.size() + S_ - 1) / S_ : full;
  if (all && count == 0 && pendingFirst_ == 0) count = 1;  // empty data: one zero cluster
  if (count == 0) return;
  // Clusters are picked in ascending order, so the last one gives the highest end, and one limit
  // check covers the whole batch before anything is written.
  uint64_t highestEnd = a_.DataOffset + (uint64_t(ClusterAt(pendingFirst_ + count - 1)) + 1) * S_;
  a_.RequireWithinLimit(highestEnd);
  if (all) pending_.resize(count * S_, 0);
  a_.File().Reserve(highestEnd);
  size_t k = 0;
  while (k < count) {
    size_t run = 1;
    while (k + run < count && ClusterAt(pendingFirst_ + k + run) == ClusterAt(pendingFirst_ + k) + run)
      ++run;
    a_.SeekCluster(ClusterAt(pendingFirst_ + k));
    a_.WriteBytes(pending_.data() + k * S_, uint64_t(run) * S_);
    k += run;
  }
  pending_.erase(pending_.begin(), pending_.begin() + long(std::min(pending_.size(), count * S_)));
  pendingFirst_ += count;
}

void TChainStreamWriter::Finish(TVFSEntry& entry) {
  if (length_ > 0xFFFFFFFFull) throw EVFSError("a stored file can't exceed 4 GiB");
  FlushFullClusters(true);
  uint32_t needed = TVFSFile::ClustersFor(uint32_t(length_), S_);
  // The data already lies in clusters_, so the allocator has to hand out exactly those rows.
  std::vector<uint32_t> chain = a_.AllocateChain(needed);
  for (uint32_t k = 0; k < needed; ++k)
    if (chain[k] != clusters_[k]) VFS_ASSERT_FAIL("WriteFile: streamed clusters differ from the chain");
  entry.FirstCluster = chain[0] + 1;
  entry.Size = uint32_t(length_);
  entry.Date = TodayDosDate();
  a_.WriteClusterRowList(chain);
}

}  // namespace vfs
