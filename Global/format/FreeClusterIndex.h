// Which cluster rows are free, answering "lowest free" without rescanning
// the table: a bitmap with a summary of non-empty words.
#pragma once

#include <cstdint>
#include <vector>

namespace vfs {

class TFreeClusterIndex {
 public:
  void Reset(uint32_t rows);  // every row used
  void MarkFree(uint32_t row);
  void MarkUsed(uint32_t row);
  bool IsFree(uint32_t row) const { return (words_[row >> 6] >> (row & 63)) & 1; }
  // Lowest free row at or after from; NotFound when none.
  uint32_t FirstFreeFrom(uint32_t from) const;
  uint32_t Lowest() const { return FirstFreeFrom(0); }
  uint32_t Count() const { return count_; }

 private:
  uint32_t rows_ = 0;
  uint32_t count_ = 0;
  std::vector<uint64_t> words_;    // bit set = row free
  std::vector<uint64_t> summary_;  // bit set = word not empty
};

}  // namespace vfs
