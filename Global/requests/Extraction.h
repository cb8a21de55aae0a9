// The extract request: stored files and directories written below a
// destination folder on all cores, each under its archive path, with
// progress, abort, and every entry that was not written listed with its
// reason. A file appears under its name only once it is whole.
#pragma once

#include "corvanta/Outcomes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vfs {

using TExtractProgress = corvanta::ExtractProgress;
using TExtractControl = corvanta::ExtractControl;
using TExtractOptions = corvanta::ExtractOptions;
using TExtractSkip = corvanta::ExtractSkip;
using TExtractOutcome = corvanta::ExtractOutcome;

class TVFSFile;
class TFolderHandle;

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
