// Positioned reads of a stored file: a read in the middle of a compressed
// file decodes only the pieces it covers, found through an index of the
// file's framing that is built on the first such read.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace vfs {

class TVFSFile;
class TPieceCache;

struct TPieceSpan {
  uint64_t StoredOffset = 0;  // of the piece's zlib stream, past its length field
  uint32_t StoredLength = 0;
  uint64_t OutputStart = 0;
  uint32_t OutputLength = 0;
};

// Where each piece of a compressed file lies, from its length fields only.
// Pieces are taken to stand for PieceInputSize bytes each (the last for the
// rest), as this engine writes them; Standard is false when the framing
// can't be so (pieces of other sizes), and reads must then stream.
struct TPieceIndex {
  std::vector<TPieceSpan> Pieces;
  bool Standard = false;
};

// One stored file opened for positioned reads. Read may be called from
// several threads at once while the archive's tree stays as it was.
class TStoredFileRange {
 public:
  TStoredFileRange(TVFSFile& archive, uint32_t node, TPieceCache& cache, uint64_t cacheKey);
  uint64_t Size() const { return size_; }
  // Reads up to count bytes at offset; returns the count read (short only at
  // the end). Throws EVFSError naming the entry when it is damaged.
  size_t Read(uint64_t offset, uint8_t* out, size_t count);

 private:
  size_t ReadRaw(uint64_t offset, uint8_t* out, size_t count);
  size_t ReadCompressed(uint64_t offset, uint8_t* out, size_t count);
  size_t ReadStreaming(uint64_t offset, uint8_t* out, size_t count);
  const TPieceIndex& Index();
  std::vector<uint8_t> DecodePiece(size_t piece);

  TVFSFile& a_;
  uint32_t node_;
  TPieceCache& cache_;
  uint64_t cacheKey_;
  bool compressed_;
  uint64_t size_;        // what the file reads as
  uint32_t storedSize_;  // what its chain holds
  std::vector<uint32_t> chain_;
  std::once_flag indexOnce_;
  TPieceIndex index_;
};

// Reads count bytes at offset of the bytes a chain holds (zeros past what
// the chain reaches); the caller keeps offset + count within the stored size.
void ReadChainAt(TVFSFile& archive, const std::vector<uint32_t>& chain, uint64_t offset,
                 uint8_t* out, size_t count);

// The framing of a compressed file whose chain holds storedSize bytes and
// which decodes to uncompSize bytes.
TPieceIndex BuildPieceIndex(TVFSFile& archive, const std::vector<uint32_t>& chain,
                            uint32_t storedSize, uint64_t uncompSize);

}  // namespace vfs
