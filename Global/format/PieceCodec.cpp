/*
 * Turns file data into framed zlib pieces and back. Compression cuts the input into PieceInputSize
 * slices, deflates them in parallel and joins them, each behind its 32-bit length. A whole file is
 * decoded by TFileDecoder: Run repeats DecodeWindow, which reads a batch of pieces in order on the
 * calling thread, inflates them in parallel and then feeds the sink in piece order. Pieces with
 * too much input or output for that go through InflateInChunks instead. Bad data is reported as a
 * returned text, empty on success, while a zlib that can't start throws EVFSError.
 */
#include "PieceCodec.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "Inflate.h"
#include "ReadBudget.h"
#include "VfsErrors.h"
#include "VfsTypes.h"
#include "WorkerPool.h"

namespace vfs {

std::vector<uint8_t> CompressPiece(const uint8_t* data, size_t count) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EVFSError("zlib could not start a compressor");
  // deflateBound gives enough room for one Z_FINISH call to end the stream. With a smaller buffer
  // deflate would stop early and the check on rc would refuse the piece.
  std::vector<uint8_t> out(deflateBound(&zs, uLong(count)));
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = uInt(count);
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t produced = out.size() - zs.avail_out;
  // Comes before the check on rc, so that the throw doesn't leave zlib's state allocated.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw EVFSError("zlib could not compress a piece");
  out.resize(produced);
  return out;
}

std::optional<std::vector<uint8_t>> DecompressPiece(const uint8_t* data, size_t count,
                                                    size_t maxOutput) {
  // Starts with room for an ordinary piece and quadruples up to maxOutput: for a maxOutput of
  // 1000000 the buffers are 100012, 400048 and then 1000000 bytes. Each attempt decodes again from
  // the start of the stream.
  size_t capacity = std::min<size_t>(100012, std::max<size_t>(maxOutput, 1));
  for (;;) {
    std::vector<uint8_t> out(capacity);
    size_t produced = 0;
    // Bytes after the end of the stream are ignored, as zlib's own
    // whole-buffer call does.
    TInflateResult rc = InflateWhole(data, count, out.data(), out.size(), produced);
    if (rc == TInflateResult::Done) {
      out.resize(produced);
      return out;
    }
    // Running out of room at full capacity means that the stream is longer than maxOutput; the
    // caller can't tell that from damage.
    if (rc != TInflateResult::NoRoom || capacity >= maxOutput) return std::nullopt;
    capacity = std::min(maxOutput, capacity * 4);
  }
}

unsigned CompressionThreads() { return WorkerThreads(); }

std::vector<std::vector<uint8_t>> CompressPieces(const uint8_t* data, size_t count) {
  // Rounds up, so 120000 bytes make three pieces, the last of 20000. Empty input still makes one
  // piece, an empty zlib stream.
  size_t pieces = count == 0 ? 1 : (count + PieceInputSize - 1) / PieceInputSize;
  std::vector<std::vector<uint8_t>> out(pieces);
  // Each task writes only its own slot of a vector sized beforehand, so no lock is needed and the
  // order doesn't depend on which thread finishes first.
  ParallelFor(pieces, [&](size_t k) {
    size_t begin = k * PieceInputSize;
    out[k] = CompressPiece(data + begin, std::min<size_t>(PieceInputSize, count - begin));
  });
  return out;
}

std::optional<std::vector<uint8_t>> InternalCompressFile(const uint8_t* data, size_t count) {
  if (count == 0) return std::nullopt;
  std::vector<std::vector<uint8_t>> pieces = CompressPieces(data, count);
  size_t total = 0;
  for (const auto& p : pieces) {
    total += 4 + p.size();
    // Equal length still counts as fitting: 100 bytes deflated to 96 make a block of 100 and are
    // kept, while 97 would make 101 and give nothing. Stopping here also keeps the total from
    // growing past count.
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

// Pieces before a bad one have already gone to the sink when an error is returned, so the caller
// must be ready to drop partial output.
std::string DecodePieces(const uint8_t* stored, size_t count, size_t maxPieceOutput,
                         const std::function<void(const uint8_t*, size_t)>& sink) {
  size_t pos = 0;
  size_t index = 0;
  while (pos < count) {
    if (count - pos < 4) return "piece " + std::to_string(index) + " has a truncated length";
    uint32_t n = LoadU32(stored + pos);
    pos += 4;
    if (n == 0) return "piece " + std::to_string(index) + " has length 0";
    // Compared with what is left rather than as pos + n, which could overflow where size_t has 32
    // bits.
    if (n > count - pos) return "piece " + std::to_string(index) + " runs past the stored data";
    auto out = DecompressPiece(stored + pos, n, maxPieceOutput);
    if (!out) return "piece " + std::to_string(index) + " is not a valid zlib stream";
    sink(out->data(), out->size());
    pos += n;
    ++index;
  }
  return {};
}

size_t TStoredMemory::Read(uint8_t* out, size_t count) {
  // position_ never passes count_, so the subtraction can't wrap; at the end it gives 0.
  count = std::min(count, count_ - position_);
  if (count) std::memcpy(out, data_ + position_, count);
  position_ += count;
  return count;
}

namespace {

// A window of pieces is read and decoded on all cores at once. Pieces with
// more input than kParallelInput are streamed from the stored bytes on
// their own; a piece whose output outgrows kParallelOutput is decoded again
// in chunks at its turn. Both cases are rare: this program's pieces stand
// for 50000 bytes.
constexpr size_t kWindowPieces = 64;
// Tested before a piece is read, so a window can go over it by one piece of up to kParallelInput.
// DecodeWindow therefore budgets for the sum of both.
constexpr size_t kWindowInput = 4u << 20;
constexpr size_t kParallelInput = 1u << 20;
constexpr size_t kParallelOutput = 64u << 10;
constexpr size_t kStreamChunk = 256u << 10;
constexpr size_t kInflateState = 64u << 10;  // zlib's window and tables
constexpr size_t kSmallestPiece = 5;         // a length and one byte

// TooLong isn't always an error: from DecodeWhole it may only mean that the shared buffer size was
// too small, and Deliver then tries again in chunks.
enum class TPieceStatus { Done, TooLong, Damaged };

struct TWholePiece {
  TPieceStatus Status = TPieceStatus::Damaged;
  std::vector<uint8_t> Bytes;
};

TWholePiece DecodeWhole(const std::vector<uint8_t>& in, size_t capacity) {
  TWholePiece piece;
  // At least one byte, so that data() points at real storage even when capacity is 0; InflateWhole
  // is still told the true capacity.
  piece.Bytes.resize(std::max<size_t>(capacity, 1));
  size_t produced = 0;
  TInflateResult rc = InflateWhole(in.data(), in.size(), piece.Bytes.data(), capacity, produced);
  if (rc == TInflateResult::Done) {
    piece.Status = TPieceStatus::Done;
    piece.Bytes.resize(produced);
  } else {
    piece.Status = rc == TInflateResult::NoRoom ? TPieceStatus::TooLong : TPieceStatus::Damaged;
    piece.Bytes = {};
  }
  return piece;
}

// Input for a streamed piece: the next block, empty when the piece's input
// is used up.
using TInputSource = std::function<std::pair<const uint8_t*, size_t>()>;

// Inflates one zlib stream from next into sink in chunks; produced grows by
// what reached the sink and may not pass limit. Bytes after the end of the
// stream are left in next, as the whole-piece decoder ignores them too.
TPieceStatus InflateInChunks(const TInputSource& next, uint64_t limit, const TByteSink& sink,
                             uint64_t& produced) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw EVFSError("zlib could not start a decompressor");
  // Frees zlib's state on every way out, including the early returns and an exception thrown by
  // next or sink.
  struct TEnd {
    z_stream& zs;
    ~TEnd() { inflateEnd(&zs); }
  } end{zs};
  std::vector<uint8_t> out(kStreamChunk);
  for (int rc = Z_OK; rc != Z_STREAM_END;) {
    if (zs.avail_in == 0) {
      auto [data, count] = next();
      if (count == 0) return TPieceStatus::Damaged;  // the stream is cut short
      zs.next_in = const_cast<Bytef*>(data);
      zs.avail_in = uInt(count);
    }
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    // Z_BUF_ERROR with no input left only says that zlib could make no progress; the loop then
    // fetches the next block. With input still at hand it counts as damage.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zs.avail_in == 0))
      return TPieceStatus::Damaged;
    size_t n = out.size() - zs.avail_out;
    // Tested before the sink sees the chunk, so no byte past limit is handed on, though earlier
    // chunks of the piece have been. produced must not be above limit on entry, or the subtraction
    // would wrap.
    if (n > limit - produced) return TPieceStatus::TooLong;
    if (n > 0) sink(out.data(), n);
    produced += n;
  }
  return TPieceStatus::Done;
}

// Decodes one file, once, since Run uses up stored_. Two rules hold throughout: produced_ never
// passes expected_, and index_ moves on only when a piece is complete, so it names the failing
// piece when Run builds its error text.
class TFileDecoder {
 public:
  TFileDecoder(TStoredBytes& stored, uint64_t expected, const TByteSink& sink,
               const TPieceObserver& onPiece)
      : stored_(stored), expected_(expected), sink_(sink), onPiece_(onPiece) {}

  std::string Run() {
    while (stored_.Remaining() > 0) {
      std::string error = DecodeWindow();
      if (!error.empty()) return "piece " + std::to_string(index_) + " " + error;
    }
    // Too much output has already been refused piece by piece, so a difference here means too
    // little. A file without stored bytes passes only if it records 0 bytes.
    if (produced_ == expected_) return {};
    return "the pieces decompress to " + std::to_string(produced_) + " bytes, not the " +
           std::to_string(expected_) + " the file records";
  }

 private:
  uint64_t Left() const { return expected_ - produced_; }
  std::string TooLongText() const {
    return "decompresses past the " + std::to_string(expected_) + " bytes the file records";
  }

  // The next piece's input length, or why there is none.
  std::string ReadLength(uint32_t& n) {
    if (stored_.Remaining() < 4) return "has a truncated length";
    uint8_t prefix[4];
    stored_.Read(prefix, 4);
    n = LoadU32(prefix);
    if (n == 0) return "has length 0";
    if (n > stored_.Remaining()) return "runs past the stored data";
    return {};
  }

  // Reads up to a window of pieces, decodes them on all cores and hands
  // their output on; a piece too long for a window is streamed after it.
  std::string DecodeWindow() {
    // All pieces of the window get this same buffer size, though each one delivered lowers Left().
    // That is why Deliver checks the size again.
    const size_t capacity = size_t(std::min<uint64_t>(Left(), kParallelOutput));
    // Then a piece that outgrows its buffer outgrows what the file records.
    const bool capacityIsAll = capacity == Left();
    // An upper bound for the budget only, from the smallest piece possible: 12 bytes left give 12
    // / 5 + 1 = 3.
    const size_t pieces = size_t(std::min<uint64_t>(kWindowPieces, stored_.Remaining() / kSmallestPiece + 1));
    const size_t input = size_t(std::min<uint64_t>(stored_.Remaining(), kWindowInput + kParallelInput));
    // One share covers the inputs, an output buffer for each piece, and the chunk buffer and zlib
    // state that Deliver may need for a second decoding.
    TReadShare share = TakeReadShare(input + pieces * std::max<size_t>(capacity, 1) + kStreamChunk + kInflateState);

    std::vector<std::vector<uint8_t>> inputs;
    size_t inputBytes = 0;
    uint32_t longPiece = 0;
    std::string stop;
    while (inputs.size() < kWindowPieces && inputBytes < kWindowInput && stored_.Remaining() > 0) {
      uint32_t n = 0;
      stop = ReadLength(n);
      if (!stop.empty()) break;
      if (n > kParallelInput) {
        // The length field has been consumed by now, so this call must also stream the piece; a
        // new window would take the stream's first bytes for a length.
        longPiece = n;
        break;
      }
      inputs.emplace_back(n);
      stored_.Read(inputs.back().data(), n);
      inputBytes += n;
    }
    std::vector<TWholePiece> decoded(inputs.size());
    ParallelFor(inputs.size(), [&](size_t k) { decoded[k] = DecodeWhole(inputs[k], capacity); });
    for (size_t k = 0; k < inputs.size(); ++k) {
      std::string error = Deliver(inputs[k], decoded[k], capacityIsAll);
      if (!error.empty()) return error;
    }
    // A framing error is held back until the pieces read before it are delivered. They reach the
    // sink, and index_ then stands at the piece with the bad length.
    if (!stop.empty()) return stop;
    // Given back before StreamLongPiece takes its own share, so that the two aren't held together.
    share.Release();
    return longPiece ? StreamLongPiece(longPiece) : std::string();
  }

  // before is produced_ as it was when the piece began; the difference is the output reported to
  // the observer.
  std::string Finish(uint64_t before, TPieceStatus status) {
    if (status == TPieceStatus::TooLong) return TooLongText();
    if (status == TPieceStatus::Damaged) return "is not a valid zlib stream";
    if (onPiece_) onPiece_(index_, produced_ - before);
    ++index_;
    return {};
  }

  std::string Deliver(const std::vector<uint8_t>& input, TWholePiece& piece, bool capacityWasAll) {
    const uint64_t before = produced_;
    if (piece.Status == TPieceStatus::Done) {
      // With 70000 bytes left, two pieces of 50000 both fit the 65536-byte buffers, but at the
      // second only 20000 remain and it is refused.
      if (piece.Bytes.size() > Left()) return TooLongText();
      sink_(piece.Bytes.data(), piece.Bytes.size());
      produced_ += piece.Bytes.size();
      piece.Bytes = {};
      return Finish(before, TPieceStatus::Done);
    }
    // If the buffer was all that the file had left, outgrowing it is final. Otherwise the piece is
    // decoded again from the same input: with 200000 bytes left, one that stands for 100000
    // outgrows 65536 and still succeeds in chunks.
    if (piece.Status == TPieceStatus::Damaged || capacityWasAll) return Finish(before, piece.Status);
    bool given = false;
    TInputSource next = [&]() -> std::pair<const uint8_t*, size_t> {
      if (given) return {nullptr, 0};
      given = true;
      return {input.data(), input.size()};
    };
    return Finish(before, InflateInChunks(next, expected_, sink_, produced_));
  }

  // Streams a piece whose length field has been read. left keeps the reads inside the piece, and
  // what follows its zlib stream is skipped, so that stored_ ends at the next length field. The
  // share covers the input block and the output chunk.
  std::string StreamLongPiece(uint32_t n) {
    TReadShare share = TakeReadShare(2 * kStreamChunk + kInflateState);
    std::vector<uint8_t> block(kStreamChunk);
    uint64_t left = n;
    TInputSource next = [&]() -> std::pair<const uint8_t*, size_t> {
      size_t got = stored_.Read(block.data(), size_t(std::min<uint64_t>(left, block.size())));
      left -= got;
      return {block.data(), got};
    };
    const uint64_t before = produced_;
    TPieceStatus status = InflateInChunks(next, expected_, sink_, produced_);
    while (status == TPieceStatus::Done && left > 0) next();  // bytes after the stream
    return Finish(before, status);
  }

  TStoredBytes& stored_;
  const uint64_t expected_;
  // Held by reference like the observer, so both must outlive the decoder; DecodeFilePieces uses
  // it within a single expression.
  const TByteSink& sink_;
  const TPieceObserver& onPiece_;
  uint64_t produced_ = 0;
  size_t index_ = 0;
};

}  // namespace

std::string DecodeFilePieces(TStoredBytes& stored, uint64_t expected, const TByteSink& sink,
                             const TPieceObserver& onPiece) {
  return TFileDecoder(stored, expected, sink, onPiece).Run();
}

}  // namespace vfs
