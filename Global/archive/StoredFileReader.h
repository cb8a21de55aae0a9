// Reading a stored file's bytes along its cluster chain, decoded when it is
// stored compressed, with what it produces bounded by what it records.
#pragma once

#include <cstdint>
#include <vector>

#include "PieceCodec.h"

namespace vfs {

class TVFSFile;

// Sequential reads along a chain, one positioned read per run of
// consecutive clusters, so several files can be read at once. A chain
// shorter than its size reads as zeros past its end.
class TChainReader final : public TStoredBytes {
 public:
  TChainReader(TVFSFile& archive, std::vector<uint32_t> chain, uint32_t size)
      : a_(archive), chain_(std::move(chain)), size_(size) {}
  uint64_t Remaining() const override { return size_ - position_; }
  size_t Read(uint8_t* out, size_t count) override;

 private:
  TVFSFile& a_;
  std::vector<uint32_t> chain_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// Streams a stored file's bytes to sink, decoded when compressed; onPiece is
// told of every compressed piece. A compressed file must decode to exactly
// its UnCompSize. Throws EVFSError naming the entry when it is damaged.
void ReadStoredFile(TVFSFile& archive, uint32_t node, const TByteSink& sink,
                    const TPieceObserver& onPiece = {});
// The same from the file's Size stored bytes, read along its chain by the
// caller.
void ReadStoredFileFrom(TVFSFile& archive, uint32_t node, const uint8_t* stored, const TByteSink& sink,
                        const TPieceObserver& onPiece = {});

// Streams to sink what a stored file still holds before its damage: the
// bytes of its chain up to where the chain breaks or leaves the archive,
// decoded as far as whole pieces go when compressed. Never throws for the
// damage itself; the caller knows it from NodeDamage or ReadStoredFile.
void ReadSoundPart(TVFSFile& archive, uint32_t node, const TByteSink& sink);

}  // namespace vfs
