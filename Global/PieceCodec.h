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

// Decompresses independent pieces on all cores, results in input order.
std::vector<std::optional<std::vector<uint8_t>>> DecompressPieces(
    const std::vector<std::vector<uint8_t>>& pieces, size_t maxOutput);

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

// Worker threads used for compression (at least 1).
unsigned CompressionThreads();

}  // namespace vfs
