// Streams bytes into the lowest free clusters in ascending order, the
// clusters a new chain of that length will take, without holding the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vfs {

class TVFSFile;
struct TVFSEntry;

class TChainStreamWriter {
 public:
  explicit TChainStreamWriter(TVFSFile& archive);
  void Append(const uint8_t* data, size_t count);
  // Starts over at the first cluster (the earlier bytes get overwritten).
  void Restart();
  // Pads the last cluster with zeros, takes the clusters into a chain for
  // entry (FirstCluster, Size, Date) and writes their rows.
  void Finish(TVFSEntry& entry);
  uint64_t Length() const { return length_; }

 private:
  void Flush();
  void PadLastCluster();
  uint32_t ClusterAt(size_t k);

  TVFSFile& a_;
  uint32_t S_;
  std::vector<uint32_t> clusters_;  // picked so far, in order
  std::vector<uint8_t> pending_;    // bytes after the first flushed_ of the stream
  uint64_t flushed_ = 0;
  uint64_t length_ = 0;
};

}  // namespace vfs
