// Whole-buffer zlib decoding and the CRC-32 beside it, from libdeflate
// where the build has it and from zlib elsewhere; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vfs {

enum class TInflateResult { Done, NoRoom, Damaged };

// Decodes one zlib stream from in into out[0, capacity); bytes after the
// end of the stream are ignored. produced is set on Done only.
TInflateResult InflateWhole(const uint8_t* in, size_t inCount, uint8_t* out, size_t capacity,
                            size_t& produced);

// The CRC-32 of zlib and gzip, continued from crc over count bytes.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

}  // namespace vfs
