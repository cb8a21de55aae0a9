// Decoded pieces of compressed files, kept for the next read near them,
// within a fixed number of bytes however large or many the files are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vfs {

// Under the 64 MB a mounted archive may hold in decoded pieces.
constexpr size_t PieceCacheBytes = 48u << 20;

using TDecodedPiece = std::shared_ptr<const std::vector<uint8_t>>;

// Least recently used pieces go first. Safe to use from several threads.
class TPieceCache {
 public:
  explicit TPieceCache(size_t capacity = PieceCacheBytes) : capacity_(capacity) {}
  // nullptr when the piece is not held.
  TDecodedPiece Find(uint64_t fileKey, uint64_t piece);
  // Pieces larger than the whole capacity are not kept.
  void Put(uint64_t fileKey, uint64_t piece, TDecodedPiece bytes);
  void Clear();
  size_t BytesHeld() const;

 private:
  struct TKey {
    uint64_t File, Piece;
    bool operator==(const TKey&) const = default;
  };
  struct THashKey {
    size_t operator()(const TKey& k) const { return std::hash<uint64_t>()(k.File * 1000003u ^ k.Piece); }
  };
  using TEntry = std::pair<TKey, TDecodedPiece>;
  mutable std::mutex mutex_;
  size_t capacity_;
  size_t held_ = 0;
  std::list<TEntry> order_;  // most recently used first
  std::unordered_map<TKey, std::list<TEntry>::iterator, THashKey> where_;
};

}  // namespace vfs
