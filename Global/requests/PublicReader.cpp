/*
 * Gives front ends ranged reads of a stored file through a cache of pieces. Each wrapper owns its
 * engine object and forwards to it; a StoredFile is built on the cache it is given, under the
 * caller's key.
 */
#include "PieceCache.h"
#include "PieceIndex.h"
#include "corvanta/Archive.h"
#include "corvanta/Reader.h"

namespace corvanta {

PieceCache::PieceCache(size_t capacityBytes) : cache_(std::make_unique<vfs::TPieceCache>(capacityBytes)) {}
// Defaulted here, where the engine's type is complete, as unique_ptr needs to delete it.
PieceCache::~PieceCache() = default;
void PieceCache::Clear() { cache_->Clear(); }
size_t PieceCache::BytesHeld() const { return cache_->BytesHeld(); }

StoredFile::StoredFile(Archive& archive, uint32_t node, PieceCache& cache, uint64_t cacheKey)
    : range_(std::make_unique<vfs::TStoredFileRange>(archive.Engine(), node, cache.Engine(), cacheKey)) {}
StoredFile::~StoredFile() = default;
uint64_t StoredFile::Size() const { return range_->Size(); }
size_t StoredFile::Read(uint64_t offset, uint8_t* out, size_t count) { return range_->Read(offset, out, count); }

}  // namespace corvanta
