/*
 * Keeps a recency list and a map of iterators into it in step under one mutex, so finding or
 * evicting a piece needs no scan. A hit moves to the front; eviction takes from the back.
 */
#include "PieceCache.h"

namespace vfs {

TDecodedPiece TPieceCache::Find(uint64_t fileKey, uint64_t piece) {
  std::lock_guard lock(mutex_);
  auto it = where_.find({fileKey, piece});
  if (it == where_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void TPieceCache::Put(uint64_t fileKey, uint64_t piece, TDecodedPiece bytes) {
  if (!bytes || bytes->size() > capacity_) return;
  std::lock_guard lock(mutex_);
  const TKey key{fileKey, piece};
  if (where_.count(key)) return;
  held_ += bytes->size();
  order_.emplace_front(key, std::move(bytes));
  where_[key] = order_.begin();
  // The new piece never evicts itself: it is at the front and alone fits the capacity.
  while (held_ > capacity_) {
    held_ -= order_.back().second->size();
    where_.erase(order_.back().first);
    order_.pop_back();
  }
}

void TPieceCache::Clear() {
  std::lock_guard lock(mutex_);
  order_.clear();
  where_.clear();
  held_ = 0;
}

size_t TPieceCache::BytesHeld() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace vfs
