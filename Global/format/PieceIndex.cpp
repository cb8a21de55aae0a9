/*
 * Serves reads at any offset of a stored file. The constructor refuses damaged entries and fetches
 * the cluster chain; Read then copies uncompressed bytes straight from the clusters or decodes
 * just the covered pieces through the index and the cache. When the framing isn't standard, or a
 * piece doesn't decode as indexed, it falls back to decoding the file from its start. The index is
 * built once, by the first compressed read that needs it, and is only read afterwards, so threads
 * can share it.
 */
#include "PieceIndex.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "ChainRuns.h"
#include "PieceCache.h"
#include "PieceCodec.h"
#include "ReadBudget.h"
#include "SafePath.h"
#include "StoredFileReader.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

namespace {

// A piece of PieceInputSize bytes that didn't shrink still fits well within this.
constexpr uint32_t kLargestStandardPiece = 2 * PieceInputSize;

// Rounds up: 100001 bytes take three pieces, 0 bytes none.
uint64_t StandardPieceCount(uint64_t uncompSize) {
  return (uncompSize + PieceInputSize - 1) / PieceInputSize;
}

}  // namespace

void ReadChainAt(TVFSFile& a, const std::vector<uint32_t>& chain, uint64_t offset, uint8_t* out,
                 size_t count) {
  const uint64_t S = a.Header.Cluster_Size;
  while (count > 0) {
    const size_t k = size_t(offset / S);
    if (k >= chain.size()) {
      std::memset(out, 0, count);
      return;
    }
    const uint64_t inCluster = offset % S;
    // Reads neighbouring clusters in one go. With 4096-byte clusters, 10000 bytes at offset 5000
    // begin 904 bytes into cluster 1 of the chain and touch three clusters. If only two of those
    // lie together, 2 * 4096 - 904 = 7288 bytes are read first and the loop goes on from there.
    const size_t run = RunLengthAt(chain, k, size_t((count + inCluster + S - 1) / S));
    const size_t n = size_t(std::min<uint64_t>(run * S - inCluster, count));
    ReadAtZeroFill(a.File(), a.DataOffset + uint64_t(chain[k]) * S + inCluster, out, n);
    out += n;
    offset += n;
    count -= n;
  }
}

TPieceIndex BuildPieceIndex(TVFSFile& a, const std::vector<uint32_t>& chain, uint32_t storedSize,
                            uint64_t uncompSize) {
  TPieceIndex index;
  bool fits = true;
  uint64_t position = 0;
  while (position < storedSize) {
    if (storedSize - position < 4) return index;  // damaged framing: streaming says why
    uint8_t field[4];
    ReadChainAt(a, chain, position, field, 4);
    const uint32_t length = LoadU32(field);
    position += 4;
    if (length > storedSize - position) return index;
    TPieceSpan span;
    span.StoredOffset = position;
    span.StoredLength = length;
    span.OutputStart = uint64_t(index.Pieces.size()) * PieceInputSize;
    // The inner min stops the subtraction from wrapping. For 120000 bytes the third piece starts
    // at 100000 and gets 20000; a fourth would start at 150000 and get 0, which clears fits.
    span.OutputLength = uint32_t(std::min<uint64_t>(PieceInputSize, uncompSize - std::min(uncompSize, span.OutputStart)));
    fits = fits && length <= kLargestStandardPiece && span.OutputLength > 0;
    index.Pieces.push_back(span);
    position += length;
  }
  // Only lengths and the piece count have been checked. Whether a piece really decodes to its
  // OutputLength shows in DecodePiece.
  index.Standard = fits && index.Pieces.size() == StandardPieceCount(uncompSize);
  return index;
}

TStoredFileRange::TStoredFileRange(TVFSFile& a, uint32_t node, TPieceCache& cache, uint64_t cacheKey)
    : a_(a), node_(node), cache_(cache), cacheKey_(cacheKey) {
  const std::string damage = a.NodeDamage(node);
  if (!damage.empty())
    throw EVFSError(a.FileName + ": \"" + ShownArchivePath(a.Tree->Node(node).Path) + "\" is damaged: " + damage, ErrorKind::Damaged);
  const TVFSEntry& entry = *a.Tree->Node(node).Entry;
  compressed_ = HasAttr(entry.Attribs, vfaCompressed);
  size_ = compressed_ ? entry.UnCompSize : entry.Size;
  storedSize_ = entry.Size;
  if (entry.Size > 0 && (!a.IsClusterNumber(entry.FirstCluster) || entry.Size > a.FileLength()))
    (void)a.ReadFileData(entry);  // throws the reason
  chain_ = a.ChainOf(entry);
}

size_t TStoredFileRange::Read(uint64_t offset, uint8_t* out, size_t count) {
  if (offset >= size_) return 0;
  // From here on offset + count stays within size_, which the methods below rely on.
  count = size_t(std::min<uint64_t>(count, size_ - offset));
  if (count == 0) return 0;
  if (!compressed_) return ReadRaw(offset, out, count);
  // Index() has to come first: ReadCompressed and DecodePiece use index_ directly, without going
  // through the once flag.
  if (!Index().Standard) return ReadStreaming(offset, out, count);
  return ReadCompressed(offset, out, count);
}

size_t TStoredFileRange::ReadRaw(uint64_t offset, uint8_t* out, size_t count) {
  ReadChainAt(a_, chain_, offset, out, count);
  return count;
}

const TPieceIndex& TStoredFileRange::Index() {
  // Other threads wait here until the index is ready. If building it throws, the flag stays unset
  // and the next read tries again.
  std::call_once(indexOnce_, [this] { index_ = BuildPieceIndex(a_, chain_, storedSize_, size_); });
  return index_;
}

std::vector<uint8_t> TStoredFileRange::DecodePiece(size_t piece) {
  const TPieceSpan& span = index_.Pieces[piece];
  TReadShare share = TakeReadShare(size_t(span.StoredLength) + span.OutputLength);
  std::vector<uint8_t> stored(span.StoredLength);
  ReadChainAt(a_, chain_, span.StoredOffset, stored.data(), stored.size());
  auto decoded = DecompressPiece(stored.data(), stored.size(), span.OutputLength);
  // An empty result means failure and can't be mistaken for an empty piece, as a standard index
  // holds none. The size must match exactly, because pieces are found by dividing the offset.
  if (!decoded || decoded->size() != span.OutputLength) return {};
  return std::move(*decoded);
}

size_t TStoredFileRange::ReadCompressed(uint64_t offset, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    // A read may cross pieces: 20 bytes at offset 49990 take 10 from the end of piece 0 and 10
    // from the start of piece 1.
    const uint64_t at = offset + done;
    const size_t piece = size_t(at / PieceInputSize);
    TDecodedPiece bytes = cache_.Find(cacheKey_, piece);
    if (!bytes) {
      auto decoded = DecodePiece(piece);
      // A piece that doesn't decode as indexed: the streaming read names the damage.
      if (decoded.empty()) return done + ReadStreaming(at, out + done, count - done);
      bytes = std::make_shared<const std::vector<uint8_t>>(std::move(decoded));
      cache_.Put(cacheKey_, piece, bytes);
    }
    const uint64_t inPiece = at - index_.Pieces[piece].OutputStart;
    const size_t n = size_t(std::min<uint64_t>(bytes->size() - inPiece, count - done));
    std::memcpy(out + done, bytes->data() + inPiece, n);
    done += n;
  }
  return done;
}

// Pieces of other sizes can't be found by offset: the file is decoded from
// its start up to the end of the range.
size_t TStoredFileRange::ReadStreaming(uint64_t offset, uint8_t* out, size_t count) {
  uint64_t position = 0;
  ReadStoredFile(a_, node_, [&](const uint8_t* data, size_t n) {
    const uint64_t end = position + n;
    // Copies only the overlap of this chunk with the wanted range. For a chunk covering 50000 to
    // 100000 and a read of 100 bytes at 60000, that is data + 10000 to the start of out.
    if (end > offset && position < offset + count) {
      const uint64_t from = std::max(position, offset);
      const uint64_t to = std::min(end, offset + count);
      std::memcpy(out + (from - offset), data + (from - position), size_t(to - from));
    }
    position = end;
  });
  return count;
}

}  // namespace vfs
