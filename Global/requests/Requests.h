// The requests that change an archive, each with one entry point for every
// front end. A request is one transaction: it commits once, at its end
// (defragmentation also after each bounded group of moves). A failed write
// rolls it back to the last commit. Asked to stop, it stops after the
// current file (or group) and commits what is finished.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vfs {

class TVFSFile;

struct TRequestControl {
  // Asked between files and between groups of moves.
  std::function<bool()> StopRequested;
  // Items (files) done of a total known at the start; called on the
  // request's own thread.
  std::function<void(uint64_t done, uint64_t total)> Progress;
  // Defragmentation commits after this many bytes of moves.
  uint64_t CommitEveryBytes = 64ull << 20;
};

struct TRequestOutcome {
  uint64_t Done = 0;                  // files stored, entries deleted, entries placed
  uint64_t Total = 0;                 // what the request set out to do
  std::vector<std::string> Warnings;  // skipped: missing sources, special files
  std::vector<std::string> Errors;    // refused or failed items, or the whole request
  bool Stopped = false;               // asked to stop; what was finished is committed
  bool RolledBack = false;            // a write failed; the archive is as at its last commit
  bool Unneeded = false;              // there was nothing to do
  bool Ok() const { return Errors.empty() && !RolledBack; }
};

// Stores files and folders (host paths) into the directory at targetPath
// ("" for the top level; Windows-1252 names joined with "\").
TRequestOutcome AddSources(TVFSFile& archive, const std::string& targetPath,
                           const std::vector<std::string>& sources, const TRequestControl& control = {});

// Deletes stored entries by archive path; paths not stored are errors.
TRequestOutcome DeletePaths(TVFSFile& archive, const std::vector<std::string>& paths,
                            const TRequestControl& control = {});
// Deletes tree nodes; nodes gone already (below a deleted directory) are passed over.
TRequestOutcome DeleteNodes(TVFSFile& archive, const std::vector<uint32_t>& nodes,
                            const TRequestControl& control = {});

// Lays every entry out contiguously. Unneeded when no file is fragmented.
TRequestOutcome DefragmentRequest(TVFSFile& archive, const TRequestControl& control = {});

// Stores an edited copy over the stored file it was taken from.
TRequestOutcome ReaddEditedCopy(TVFSFile& archive, const std::string& storedPath,
                                const std::string& diskPath);

}  // namespace vfs
