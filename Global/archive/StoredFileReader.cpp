/*
 * Reads stored files through one decoding path, whether the bytes come from the cluster chain or
 * from memory the caller filled. HasStoredBytes refuses damaged entries before anything is read,
 * then Deliver copies raw bytes or decodes pieces into the sink. ReadSoundPart skips that refusal
 * and instead cuts the chain down to the clusters that can still be read.
 */
#include "StoredFileReader.h"

#include <algorithm>
#include <cstring>

#include "ChainRuns.h"
#include "ChainWalk.h"
#include "Codepage1252.h"
#include "ReadBudget.h"
#include "SafePath.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

size_t TChainReader::Read(uint8_t* out, size_t count) {
  const uint64_t S = a_.Header.Cluster_Size;
  count = size_t(std::min<uint64_t>(count, Remaining()));
  size_t done = 0;
  while (done < count) {
    size_t k = size_t(position_ / S);
    if (k >= chain_.size()) {
      std::memset(out + done, 0, count - done);
      position_ += count - done;
      break;
    }
    uint64_t inCluster = position_ % S;
    // Asks for no more clusters than the read touches. With clusters of 4096, 1000 bytes into one
    // and 5000 wanted, that is (5000 + 1000 + 4095) / 4096 = 2. If both are consecutive, one read
    // serves all 5000; if not, this round takes 3096 and the next the other 1904.
    size_t run = RunLengthAt(chain_, k, size_t((count - done + inCluster + S - 1) / S));
    size_t n = size_t(std::min<uint64_t>(run * S - inCluster, count - done));
    ReadAtZeroFill(a_.File(), a_.DataOffset + uint64_t(chain_[k]) * S + inCluster, out + done, n);
    done += n;
    position_ += n;
  }
  return count;
}

namespace {

constexpr size_t kRawChunk = 1u << 20;

void CopyRaw(TStoredBytes& stored, const TByteSink& sink) {
  // A file below 1 MiB asks only for its own size, so small files don't hold a full share of the
  // budget while they are copied.
  TReadShare share = TakeReadShare(size_t(std::min<uint64_t>(kRawChunk, stored.Remaining())));
  std::vector<uint8_t> chunk(share.Bytes());
  while (stored.Remaining() > 0) {
    size_t n = stored.Read(chunk.data(), chunk.size());
    sink(chunk.data(), n);
  }
}

// The clusters of a damaged chain that still hold the file's bytes: up to
// a free row, a link out of the table or a revisit, and only those that
// lie wholly inside the archive.
std::vector<uint32_t> SoundChain(TVFSFile& a, const TVFSEntry& entry) {
  const uint64_t S = a.Header.Cluster_Size;
  TChainWalk walk =
      WalkChain(a.ClusterRows(), entry.FirstCluster, TVFSFile::ClustersFor(entry.Size, uint32_t(S)));
  // The walk includes the free row it stopped at, which holds none of the file's bytes.
  if (walk.End == TChainEnd::FreeRow) walk.Rows.pop_back();
  const uint64_t fileLength = a.FileLength();
  size_t sound = 0;
  while (sound < walk.Rows.size()) {
    // The last cluster counts only for the bytes the file uses in it, so an archive that ends
    // short of a whole cluster still yields its last file.
    uint64_t bytesHere = std::min<uint64_t>(S, entry.Size - sound * S);
    if (a.DataOffset + walk.Rows[sound] * S + bytesHere > fileLength) break;
    ++sound;
  }
  walk.Rows.resize(sound);
  return std::move(walk.Rows);
}

std::string Named(const TVFSFile& a, const TTreeFileInfo& node) {
  return a.FileName + ": \"" + ShownArchivePath(node.Path) + "\"";
}

// What comes before any stored byte is read: a damaged entry is refused, and
// false means the entry stores nothing.
bool HasStoredBytes(TVFSFile& a, uint32_t nodeIndex) {
  const TTreeFileInfo& node = a.Tree->Node(nodeIndex);
  std::string damage = a.NodeDamage(nodeIndex);
  if (!damage.empty()) throw EVFSError(Named(a, node) + " is damaged: " + damage, ErrorKind::Damaged);
  const TVFSEntry& entry = *node.Entry;
  if (entry.Size == 0) {
    if (HasAttr(entry.Attribs, vfaCompressed) && entry.UnCompSize != 0)
      throw EVFSError(Named(a, node) + " can't be decompressed: it stores no pieces for the " +
                      std::to_string(entry.UnCompSize) + " bytes it records", ErrorKind::Damaged);
    return false;
  }
  if (!a.IsClusterNumber(entry.FirstCluster) || entry.Size > a.FileLength())
    (void)a.ReadFileData(entry);  // throws the reason
  return true;
}

void Deliver(TVFSFile& a, uint32_t nodeIndex, TStoredBytes& stored, const TByteSink& sink,
             const TPieceObserver& onPiece) {
  const TTreeFileInfo& node = a.Tree->Node(nodeIndex);
  if (!HasAttr(node.Entry->Attribs, vfaCompressed)) return CopyRaw(stored, sink);
  std::string error = DecodeFilePieces(stored, node.Entry->UnCompSize, sink, onPiece);
  if (!error.empty()) throw EVFSError(Named(a, node) + " can't be decompressed: " + error, ErrorKind::Damaged);
}

}  // namespace

void ReadSoundPart(TVFSFile& a, uint32_t nodeIndex, const TByteSink& sink) {
  const TVFSEntry& entry = *a.Tree->Node(nodeIndex).Entry;
  if (entry.Size == 0 || !a.IsClusterNumber(entry.FirstCluster)) return;
  std::vector<uint32_t> chain = SoundChain(a, entry);
  // Without this cut the reader would fill the lost part with zeros. An entry of 10000 bytes with
  // two sound clusters of 4096 gives 8192.
  const uint64_t size = std::min<uint64_t>(entry.Size, uint64_t(chain.size()) * a.Header.Cluster_Size);
  TChainReader reader(a, std::move(chain), uint32_t(size));
  if (!HasAttr(entry.Attribs, vfaCompressed)) return CopyRaw(reader, sink);
  (void)DecodeFilePieces(reader, entry.UnCompSize, sink, {});
}

void ReadStoredFile(TVFSFile& a, uint32_t nodeIndex, const TByteSink& sink, const TPieceObserver& onPiece) {
  if (!HasStoredBytes(a, nodeIndex)) return;
  const TVFSEntry& entry = *a.Tree->Node(nodeIndex).Entry;
  TChainReader reader(a, a.ChainOf(entry), entry.Size);
  Deliver(a, nodeIndex, reader, sink, onPiece);
}

void ReadStoredFileFrom(TVFSFile& a, uint32_t nodeIndex, const uint8_t* stored, const TByteSink& sink,
                        const TPieceObserver& onPiece) {
  if (!HasStoredBytes(a, nodeIndex)) return;
  TStoredMemory memory(stored, a.Tree->Node(nodeIndex).Entry->Size);
  Deliver(a, nodeIndex, memory, sink, onPiece);
}

}  // namespace vfs
