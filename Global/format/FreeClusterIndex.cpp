/*
 * Tracks free rows with one bit per row and one summary bit per 64-row word, so a search passes
 * 4096 used rows with each empty summary word. Reset sizes both levels and must come before any
 * marking.
 */
#include "FreeClusterIndex.h"

#include "VfsTypes.h"

namespace vfs {

void TFreeClusterIndex::Reset(uint32_t rows) {
  rows_ = rows;
  count_ = 0;
  words_.assign((size_t(rows) + 63) / 64, 0);
  summary_.assign((words_.size() + 63) / 64, 0);
}

void TFreeClusterIndex::MarkFree(uint32_t row) {
  uint64_t& w = words_[row >> 6];
  uint64_t bit = uint64_t(1) << (row & 63);
  // A repeated mark returns early, which keeps count_ exact.
  if (w & bit) return;
  w |= bit;
  ++count_;
  summary_[row >> 12] |= uint64_t(1) << ((row >> 6) & 63);
}

void TFreeClusterIndex::MarkUsed(uint32_t row) {
  uint64_t& w = words_[row >> 6];
  uint64_t bit = uint64_t(1) << (row & 63);
  if (!(w & bit)) return;
  w &= ~bit;
  --count_;
  if (w == 0) summary_[row >> 12] &= ~(uint64_t(1) << ((row >> 6) & 63));
}

uint32_t TFreeClusterIndex::FirstFreeFrom(uint32_t from) const {
  if (from >= rows_) return NotFound;
  size_t wi = from >> 6;
  uint64_t w = words_[wi] & (~uint64_t(0) << (from & 63));
  if (w) return uint32_t(wi * 64 + size_t(__builtin_ctzll(w)));
  // Find the next non-empty word through the summary.
  size_t si = (wi + 1) >> 6;
  if (si >= summary_.size()) return NotFound;
  // The search resumes at word wi + 1, so the summary bits below it are masked off.
  uint64_t s = summary_[si] & (((wi + 1) & 63) ? (~uint64_t(0) << ((wi + 1) & 63)) : ~uint64_t(0));
  while (!s) {
    if (++si >= summary_.size()) return NotFound;
    s = summary_[si];
  }
  size_t word = si * 64 + size_t(__builtin_ctzll(s));
  // A set summary bit promises a nonzero word, which __builtin_ctzll needs.
  return uint32_t(word * 64 + size_t(__builtin_ctzll(words_[word])));
}

}  // namespace vfs
