// Feeds arbitrary bytes to the decoders of framed compressed pieces. The
// first input byte picks the mode: its two low bits the piece decoder's
// output bound, bit 2 a round trip that compresses the rest of the input and
// requires the decoder to give it back unchanged, bit 3 the file decoder,
// with the length the file records in the next three bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PieceCodec.h"
#include "VfsErrors.h"

namespace {

void RoundTrip(const uint8_t* data, size_t size) {
  auto framed = vfs::InternalCompressFile(data, size);
  if (!framed) return;  // doesn't shrink: stored raw, nothing to decode
  if (framed->size() > size) std::abort();
  std::vector<uint8_t> back;
  std::string error = vfs::DecodePieces(framed->data(), framed->size(), 50000,
                                        [&](const uint8_t* out, size_t n) {
                                          back.insert(back.end(), out, out + n);
                                        });
  if (!error.empty() || back.size() != size || std::memcmp(back.data(), data, size) != 0)
    std::abort();
}

// The file decoder gives at most what the file records, in blocks of
// bounded size, and all of it when it reports success.
void BoundedFile(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const uint64_t expected = uint64_t(data[0]) | uint64_t(data[1]) << 8 | uint64_t(data[2]) << 16;
  vfs::TStoredMemory stored(data + 3, size - 3);
  uint64_t produced = 0, touched = 0;
  size_t pieces = 0;
  std::string error = vfs::DecodeFilePieces(
      stored, expected,
      [&](const uint8_t* out, size_t n) {
        if (n > (1u << 20)) std::abort();
        produced += n;
        if (produced > expected) std::abort();
        if (n) touched += out[0] + out[n - 1];
      },
      [&](size_t index, uint64_t) {
        if (index != pieces++) std::abort();
      });
  if (error.empty() && produced != expected) std::abort();
  if (!error.empty() && error.rfind("piece ", 0) != 0 && error.rfind("the pieces ", 0) != 0) std::abort();
  if (touched == 0xFFFFFFFFFFFFFFFFull) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 8) {
    BoundedFile(data, size);
    return 0;
  }
  if (mode & 4) {
    RoundTrip(data, size);
    return 0;
  }
  const size_t bounds[] = {1, 100, 50000, 64u << 20};
  const size_t maxOutput = bounds[mode & 3];
  uint64_t total = 0;
  try {
    std::string error = vfs::DecodePieces(data, size, maxOutput, [&](const uint8_t* out, size_t n) {
      if (n > maxOutput) std::abort();  // the bound is a promise
      if (n) total += out[0] + out[n - 1];
      total += n;
    });
    if (error.empty() && total == 0xFFFFFFFFFFFFFFFFull) std::abort();
  } catch (const vfs::EVFSError&) {
  }
  return 0;
}
