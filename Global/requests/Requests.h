// The requests that change an archive, each with one entry point for every
// front end. A request is one transaction: it commits once, at its end
// (defragmentation also after each bounded group of moves). A failed write
// rolls it back to the last commit. Asked to stop, it stops after the
// current file (or group) and commits what is finished.
#pragma once

#include "corvanta/Outcomes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vfs {

using corvanta::Prefixed;
using TRequestControl = corvanta::Control;
using TRequestOutcome = corvanta::Outcome;

class TVFSFile;

// Stores files and folders (host paths) into the directory at targetPath
// ("" for the top level; Windows-1252 names joined with "\").
TRequestOutcome AddSources(TVFSFile& archive, const std::string& targetPath,
                           const std::vector<std::string>& sources, const TRequestControl& control = {},
                           const corvanta::AddOptions& options = {});
// What that add would replace with a file (a dry look, changing nothing).
std::vector<corvanta::Replacement> AddReplacements(const TVFSFile& archive, const std::string& targetPath,
                                                   const std::vector<std::string>& sources);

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
