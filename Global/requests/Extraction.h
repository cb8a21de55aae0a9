// The extract request: stored files and directories written below a
// destination folder on all cores, each under its archive path, with
// progress, abort, and every entry that was not written listed with its
// reason. A file appears under its name only once it is whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vfs {

class TVFSFile;
class TFolderHandle;

struct TExtractProgress {
  uint64_t FilesDone = 0;   // extracted or skipped
  uint64_t FilesTotal = 0;  // files the request will try
  uint64_t BytesDone = 0;   // bytes written so far
  std::string LastPath;     // archive path (UTF-8, "/") of the last file finished
};

struct TExtractControl {
  // Called on the thread that called ExtractEntries, whenever files or bytes
  // moved on (at most every few milliseconds), and once at the end.
  std::function<void(const TExtractProgress&)> Progress;
  // Asked on the calling thread as often; true stops the request: files not
  // begun are left alone and a file being written is removed.
  std::function<bool()> AbortRequested;
};

struct TExtractOptions {
  // A damaged file leaves what was read before the damage as NAME.partial
  // beside where it would have gone; without this it leaves nothing.
  bool KeepPartial = false;
};

struct TExtractSkip {
  uint32_t Node = 0;   // tree node of the entry
  std::string Path;    // archive path (UTF-8, "/"), a directory's with a final "/"
  std::string Reason;  // the whole message, naming the entry
};

struct TExtractOutcome {
  uint64_t FilesExtracted = 0;
  uint64_t BytesExtracted = 0;
  // Entries not written, in archive order: damaged files, unsafe names,
  // refused folders on the destination side, failed writes, and damaged
  // directories whose contents can't be read at all.
  std::vector<TExtractSkip> Skipped;
  bool Aborted = false;

  bool Complete() const { return Skipped.empty() && !Aborted; }
};

// Extracts the given nodes: a file node writes that file, a directory node
// its folder and everything below it at any depth, empty folders included,
// each under its full archive path below destination (made when missing).
// Entries that land on one disk path are written in archive order, so the
// last one wins. Throws EVFSError only when the destination can't be used;
// everything else is in the outcome.
TExtractOutcome ExtractEntries(TVFSFile& archive, const std::vector<uint32_t>& nodes,
                               const std::string& destination, const TExtractControl& control = {},
                               const TExtractOptions& options = {});

// The root-level nodes: extracting them extracts the whole archive.
std::vector<uint32_t> EveryEntry(const TVFSFile& archive);

// "3,250 files extracted, 9 skipped", or "1 file extracted".
std::string ExtractSummary(const TExtractOutcome& outcome);

// Writes one stored file below folder, its folders made one level at a time
// and refused where a link or a non-folder stands. The file is written
// under a temporary name and takes its own only when it is whole, so a file
// standing there is replaced only then and kept whenever the entry fails.
// written is told the length of each block as it reaches the disk and may
// throw to stop; a stopped file leaves nothing. Throws EVFSError naming the
// entry when it can't be read, its name isn't safe on disk or the way to it
// is refused.
void ExtractFileBelow(TVFSFile& archive, uint32_t node, TFolderHandle& folder,
                      const std::function<void(size_t)>& written = {}, const TExtractOptions& options = {});

}  // namespace vfs
