// Making a directory of the archive hold what a folder on disk holds: only
// files whose bytes differ are stored again, new ones are added and, when
// asked, entries the folder lacks are deleted. One transaction.
#pragma once

#include "corvanta/Outcomes.h"

#include <string>
#include <vector>

#include "Requests.h"

namespace vfs {

using TUpdateOptions = corvanta::UpdateOptions;
using TUpdateChange = corvanta::UpdateChange;
using TUpdateOutcome = corvanta::UpdateOutcome;

class TVFSFile;

// targetPath is an archive path ("" for the top level); the directories on
// the way are made when missing. Sizes are compared first and contents by
// streaming both sides, never holding a whole file.
TUpdateOutcome UpdateFromFolder(TVFSFile& archive, const std::string& folder, const std::string& targetPath,
                                const TUpdateOptions& options, const TRequestControl& control = {});

}  // namespace vfs
