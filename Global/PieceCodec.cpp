/*
 * Turns file data into separately compressed zlib pieces and back. Compression uses zlib and
 * decompression uses libdeflate. Since no piece depends on another, CompressPieces and
 * DecompressPieces spread them over the worker pool. InternalCompressFile and DecodePieces add and
 * remove the framing, a 32-bit length before each piece.
 */
#include "PieceCodec.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "VfsErrors.h"
#include "WorkerPool.h"
#include "VfsTypes.h"

namespace vfs {

std::vector<uint8_t> CompressPiece(const uint8_t* data, size_t count) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EVFSError("zlib could not start a compressor");
  // deflateBound gives the largest size the output can take, so a single deflate call with
  // Z_FINISH is enough and any result but Z_STREAM_END is an error.
  std::vector<uint8_t> out(deflateBound(&zs, uLong(count)));
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = uInt(count);
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t produced = out.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw EVFSError("zlib could not compress a piece");
  out.resize(produced);
  return out;
}

namespace {

// Each thread keeps its own decompressor, since one libdeflate decompressor can't serve two
// threads at once.
thread_local libdeflate_decompressor* tlsDecompressor = nullptr;

struct TDecompressorRelease {
  ~TDecompressorRelease() {
    if (tlsDecompressor) libdeflate_free_decompressor(tlsDecompressor);
  }
};
thread_local TDecompressorRelease tlsRelease;

// Naming tlsRelease makes the thread construct it, so that its destructor frees the decompressor
// when the thread ends. Without that use it might never be set up and the memory would leak.
libdeflate_decompressor* Decompressor() {
  (void)&tlsRelease;
  if (!tlsDecompressor) tlsDecompressor = libdeflate_alloc_decompressor();
  return tlsDecompressor;
}

}  // namespace

std::optional<std::vector<uint8_t>> DecompressPiece(const uint8_t* data, size_t count,
                                                    size_t maxOutput) {
  libdeflate_decompressor* d = Decompressor();
  if (!d) throw EVFSError("can't allocate a decompressor");
  // Starts with a modest buffer and grows it only when needed. For a maxOutput of 1000000 the
  // sizes tried are 100012, 400048 and 1000000. The lower bound of 1 keeps the buffer from being
  // empty.
  size_t capacity = std::min<size_t>(100012, std::max<size_t>(maxOutput, 1));
  for (;;) {
    std::vector<uint8_t> out(capacity);
    size_t inUsed = 0, produced = 0;
    // Bytes after the end of the stream are ignored, as zlib's own
    // whole-buffer call does.
    libdeflate_result rc =
        libdeflate_zlib_decompress_ex(d, data, count, out.data(), out.size(), &inUsed, &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      out.resize(produced);
      return out;
    }
    // A damaged stream and one that needs more than maxOutput both give an empty result.
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= maxOutput) return std::nullopt;
    capacity = std::min(maxOutput, capacity * 4);
  }
}

unsigned CompressionThreads() { return WorkerThreads(); }

std::vector<std::vector<uint8_t>> CompressPieces(const uint8_t* data, size_t count) {
  // Empty input still makes one piece, a zlib stream holding no bytes. With 50000-byte pieces,
  // 120000 bytes make three, the last of 20000.
  size_t pieces = count == 0 ? 1 : (count + PieceInputSize - 1) / PieceInputSize;
  std::vector<std::vector<uint8_t>> out(pieces);
  ParallelFor(pieces, [&](size_t k) {
    size_t begin = k * PieceInputSize;
    out[k] = CompressPiece(data + begin, std::min<size_t>(PieceInputSize, count - begin));
  });
  return out;
}

std::vector<std::optional<std::vector<uint8_t>>> DecompressPieces(
    const std::vector<std::vector<uint8_t>>& pieces, size_t maxOutput) {
  std::vector<std::optional<std::vector<uint8_t>>> out(pieces.size());
  ParallelFor(pieces.size(), [&](size_t k) {
    out[k] = DecompressPiece(pieces[k].data(), pieces[k].size(), maxOutput);
  });
  return out;
}

std::optional<std::vector<uint8_t>> InternalCompressFile(const uint8_t* data, size_t count) {
  if (count == 0) return std::nullopt;
  std::vector<std::vector<uint8_t>> pieces = CompressPieces(data, count);
  size_t total = 0;
  for (const auto& p : pieces) {
    total += 4 + p.size();
    // Stops as soon as framing and pieces outgrow the input; an equal size is still accepted. For
    // 1000 bytes of input, a piece of 996 bytes just fits with its 4-byte length and one of 997
    // does not.
    if (total > count) return std::nullopt;
  }
  std::vector<uint8_t> block(total);
  size_t o = 0;
  for (const auto& p : pieces) {
    StoreU32(block.data() + o, uint32_t(p.size()));
    std::copy(p.begin(), p.end(), block.begin() + long(o) + 4);
    o += 4 + p.size();
  }
  return block;
}

std::string DecodePieces(const uint8_t* stored, size_t count, size_t maxPieceOutput,
                         const std::function<void(const uint8_t*, size_t)>& sink) {
  size_t pos = 0;
  size_t index = 0;
  while (pos < count) {
    // pos stays at or below count, so the subtraction can't wrap. The length n is compared with
    // what is left instead of being added to pos, which could overflow.
    if (count - pos < 4) return "piece " + std::to_string(index) + " has a truncated length";
    uint32_t n = LoadU32(stored + pos);
    pos += 4;
    if (n == 0) return "piece " + std::to_string(index) + " has length 0";
    if (n > count - pos) return "piece " + std::to_string(index) + " runs past the stored data";
    auto out = DecompressPiece(stored + pos, n, maxPieceOutput);
    if (!out) return "piece " + std::to_string(index) + " is not a valid zlib stream";
    // Output is passed on piece by piece, so the sink may already have received data when a later
    // piece turns out to be damaged.
    sink(out->data(), out->size());
    pos += n;
    ++index;
  }
  return {};
}

}  // namespace vfs
