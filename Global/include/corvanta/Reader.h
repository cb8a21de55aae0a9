// Positioned reads of stored files, for front ends that serve parts of
// files (the mount, the preview): only the pieces a read needs are decoded,
// and decoded pieces are kept in a cache of bounded size for the next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vfs {
class TPieceCache;
class TStoredFileRange;
}  // namespace vfs

namespace corvanta {

class Archive;

// Uncompressed bytes in each piece of a compressed file: reads aligned to
// it decode one piece each.
constexpr uint32_t PieceInputSize = 50000;

class PieceCache {
 public:
  // The bytes of decoded pieces kept at most.
  explicit PieceCache(size_t capacityBytes = 32u << 20);
  ~PieceCache();
  void Clear();
  size_t BytesHeld() const;
  vfs::TPieceCache& Engine() { return *cache_; }

 private:
  std::unique_ptr<vfs::TPieceCache> cache_;
};

// One stored file opened for positioned reads. Read may be called from
// several threads at once while the archive's listing stays as it was
// (under the archive's lock, with no request running on the handle).
class StoredFile {
 public:
  // cacheKey tells this file's pieces from others' in the cache.
  StoredFile(Archive& archive, uint32_t node, PieceCache& cache, uint64_t cacheKey);
  ~StoredFile();
  uint64_t Size() const;
  // Reads up to count bytes at offset; short only at the end. Throws Error
  // (Damaged) naming the entry.
  size_t Read(uint64_t offset, uint8_t* out, size_t count);

 private:
  std::unique_ptr<vfs::TStoredFileRange> range_;
};

}  // namespace corvanta
