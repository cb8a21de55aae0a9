/*
 * Stores a stream of bytes in free clusters before the chain that will own them exists. Append
 * collects bytes and flushes them once 1 MiB is pending, even in the middle of a cluster; flushed_
 * remembers how far the stream has been written. Finish writes the rest, pads the last cluster and
 * only then allocates the chain, so no other allocation may come in between.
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

uint32_t TChainStreamWriter::ClusterAt(size_t k) {
  while (clusters_.size() <= k) {
    uint32_t from = clusters_.empty() ? 0 : clusters_.back() + 1;
    uint32_t row = a_.FreeClusterAtOrAfter(from);
    if (row == NotFound)
      throw EVFSError(a_.FileName + " is full: no free cluster is left", ErrorKind::ArchiveFull);
    clusters_.push_back(row);
  }
  return clusters_[k];
}

void TChainStreamWriter::Append(const uint8_t* data, size_t count) {
  pending_.insert(pending_.end(), data, data + count);
  length_ += count;
  if (pending_.size() >= kFlushBytes) Flush();
}

void TChainStreamWriter::Restart() {
  pending_.clear();
  // clusters_ is kept, so the next attempt writes over the same clusters.
  flushed_ = 0;
  length_ = 0;
}

// Writes the pending bytes where they belong in the chain, one write per
// run of consecutive clusters; memory stays bounded whatever the cluster size.
void TChainStreamWriter::Flush() {
  size_t i = 0;
  while (i < pending_.size()) {
    size_t k = size_t(flushed_ / S_);
    uint64_t offset = flushed_ % S_;
    // span is how many bytes can go out in one write from here. With 4096-byte clusters and
    // flushed_ at 10000, k is 2, offset 1808 and span 2288, plus 4096 for each adjacent cluster
    // that follows.
    uint64_t span = S_ - offset;
    size_t last = k;
    // The size is tested first, so a further cluster is picked only if bytes remain for it.
    // Otherwise a nearly full archive could be reported as full although the data fits.
    while (span < pending_.size() - i && ClusterAt(last + 1) == ClusterAt(last) + 1) {
      ++last;
      span += S_;
    }
    size_t n = size_t(std::min<uint64_t>(span, pending_.size() - i));
    uint64_t end = a_.DataOffset + (uint64_t(ClusterAt(last)) + 1) * S_;
    a_.RequireWithinLimit(end);
    a_.File().Reserve(end);
    a_.Seek(a_.DataOffset + uint64_t(ClusterAt(k)) * S_ + offset);
    a_.WriteBytes(pending_.data() + i, n);
    i += n;
    flushed_ += n;
  }
  pending_.clear();
}

// Zeros after the data up to the end of its last cluster; empty data still
// owns one cluster of zeros.
void TChainStreamWriter::PadLastCluster() {
  uint64_t used = length_ % S_;
  // Data that ends exactly on a cluster boundary needs no padding and must not pick another
  // cluster.
  if (length_ > 0 && used == 0) return;
  size_t k = length_ == 0 ? 0 : size_t(length_ / S_);
  uint64_t end = a_.DataOffset + (uint64_t(ClusterAt(k)) + 1) * S_;
  a_.RequireWithinLimit(end);
  a_.File().Reserve(end);
  a_.Seek(a_.DataOffset + uint64_t(ClusterAt(k)) * S_ + used);
  a_.WriteZeros(S_ - used);
}

void TChainStreamWriter::Finish(TVFSEntry& entry) {
  if (length_ > 0xFFFFFFFFull) throw EVFSError("a stored file can't exceed 4 GiB");
  Flush();
  PadLastCluster();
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
