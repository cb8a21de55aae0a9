// Compressed file data is a run of framed pieces: a 32-bit length, then one
// complete zlib stream of up to 50000 input bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vfs {

// One zlib stream at level 9, 15-bit window, memory level 8, default strategy.
std::vector<uint8_t> CompressPiece(const uint8_t* data, size_t count);

// Decompresses one complete zlib stream; empty on a damaged stream.
// maxOutput bounds the result so a hostile piece can't make a huge buffer.
std::optional<std::vector<uint8_t>> DecompressPiece(const uint8_t* data, size_t count,
                                                    size_t maxOutput);

// Compresses consecutive 50000-byte pieces of data on all cores; the
// result is the same as compressing them one after the other.
std::vector<std::vector<uint8_t>> CompressPieces(const uint8_t* data, size_t count);

// The framed compressed form of data, or nothing when the framed pieces
// would not fit into data's own length (an empty input never fits).
std::optional<std::vector<uint8_t>> InternalCompressFile(const uint8_t* data, size_t count);

// Decodes framed pieces. Each piece's output goes to sink in order. Returns
// an empty string on success, otherwise what went wrong.
std::string DecodePieces(const uint8_t* stored, size_t count, size_t maxPieceOutput,
                         const std::function<void(const uint8_t*, size_t)>& sink);

using TByteSink = std::function<void(const uint8_t*, size_t)>;
// Told each piece's index and the bytes it stood for, once they reached the sink.
using TPieceObserver = std::function<void(size_t piece, uint64_t output)>;

// A compressed file's stored bytes, read from the start to the end.
class TStoredBytes {
 public:
  virtual ~TStoredBytes() = default;
  virtual uint64_t Remaining() const = 0;
  // Reads min(count, Remaining()) bytes and returns that count.
  virtual size_t Read(uint8_t* out, size_t count) = 0;
};

class TStoredMemory final : public TStoredBytes {
 public:
  TStoredMemory(const uint8_t* data, size_t count) : data_(data), count_(count) {}
  uint64_t Remaining() const override { return count_ - position_; }
  size_t Read(uint8_t* out, size_t count) override;

 private:
  const uint8_t* data_;
  size_t count_;
  size_t position_ = 0;
};

// Decodes a compressed file's framed pieces into sink, in order, windows of
// pieces on all cores. The file stands for exactly expected bytes: a piece
// may produce at most what remains of them and all pieces together must
// produce them all. Pieces of any size are read; a piece that stands for a
// lot is decoded in chunks, and all buffers come out of the read budget.
// Returns an empty string on success, otherwise what is wrong, naming the
// piece ("piece 3 is not a valid zlib stream").
std::string DecodeFilePieces(TStoredBytes& stored, uint64_t expected, const TByteSink& sink,
                             const TPieceObserver& onPiece = {});

// Worker threads used for compression (at least 1).
unsigned CompressionThreads();

}  // namespace vfs
