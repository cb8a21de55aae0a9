// A full, read-only verification of an archive and its hash list.
#pragma once

#include "corvanta/Outcomes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vfs {

using TCheckFinding = corvanta::CheckFinding;
using TCheckResult = corvanta::CheckResult;
using TCheckControl = corvanta::CheckControl;

// Throws EVFSLocked, having checked nothing, when another program keeps the
// archive locked past the lock wait.
TCheckResult CheckArchive(const std::string& archivePath, const TCheckControl& control = {});

}  // namespace vfs
