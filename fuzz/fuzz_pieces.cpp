// Feeds arbitrary bytes to the decoder of framed compressed pieces. The
// first input byte picks the mode: its two low bits the decoder's output
// bound, bit 2 a round trip that compresses the rest of the input and
// requires the decoder to give it back unchanged.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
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
