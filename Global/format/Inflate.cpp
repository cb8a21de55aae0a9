/*
 * Decodes whole zlib streams and computes CRC-32 through whichever of two libraries the build
 * selects. The libdeflate branch keeps one decompressor per thread and reuses it, while the zlib
 * branch starts and ends a stream within each call. Both reduce the library's result codes to the
 * same three outcomes and throw only when a decompressor can't be set up.
 */
#include "Inflate.h"

#include <algorithm>

#include "VfsErrors.h"

#ifdef CORVANTA_WITH_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace vfs {

#ifdef CORVANTA_WITH_LIBDEFLATE

namespace {

// One per thread, because a libdeflate decompressor can't serve two threads at once.
thread_local libdeflate_decompressor* tlsDecompressor = nullptr;

struct TDecompressorRelease {
  ~TDecompressorRelease() {
    if (tlsDecompressor) libdeflate_free_decompressor(tlsDecompressor);
  }
};
thread_local TDecompressorRelease tlsRelease;

// Naming tlsRelease makes the thread construct it, so that its destructor runs at thread exit and
// frees the decompressor.
libdeflate_decompressor* Decompressor() {
  (void)&tlsRelease;
  if (!tlsDecompressor) tlsDecompressor = libdeflate_alloc_decompressor();
  if (!tlsDecompressor) throw EVFSError("can't allocate a decompressor");
  return tlsDecompressor;
}

}  // namespace

TInflateResult InflateWhole(const uint8_t* in, size_t inCount, uint8_t* out, size_t capacity,
                            size_t& produced) {
  size_t inUsed = 0, made = 0;
  libdeflate_result rc =
      libdeflate_zlib_decompress_ex(Decompressor(), in, inCount, out, capacity, &inUsed, &made);
  if (rc == LIBDEFLATE_SUCCESS) {
    produced = made;
    return TInflateResult::Done;
  }
  return rc == LIBDEFLATE_INSUFFICIENT_SPACE ? TInflateResult::NoRoom : TInflateResult::Damaged;
}

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  return libdeflate_crc32(crc, bytes, count);
}

#else

TInflateResult InflateWhole(const uint8_t* in, size_t inCount, uint8_t* out, size_t capacity,
                            size_t& produced) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw EVFSError("zlib could not start a decompressor");
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = uInt(inCount);
  zs.next_out = out;
  zs.avail_out = uInt(capacity);
  int rc = inflate(&zs, Z_FINISH);
  // Z_BUF_ERROR can mean that either buffer ran out. A full output tells NoRoom from a stream cut
  // short, which counts as Damaged.
  bool full = zs.avail_out == 0;
  size_t made = capacity - zs.avail_out;
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) {
    produced = made;
    return TInflateResult::Done;
  }
  return full && (rc == Z_OK || rc == Z_BUF_ERROR) ? TInflateResult::NoRoom : TInflateResult::Damaged;
}

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  // zlib takes at most 4 GB less one per call.
  while (count > 0) {
    // Pieces of 1 GB fit uInt, and crc carries over from one to the next.
    uInt n = uInt(std::min<size_t>(count, 1u << 30));
    crc = uint32_t(crc32(crc, bytes, n));
    bytes += n;
    count -= n;
  }
  return crc;
}

#endif

}  // namespace vfs
