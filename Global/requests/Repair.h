// Mending a damaged archive so that it can be changed again. Every entry
// is cut down to what still reads, clusters no entry reaches are freed, and
// the cluster count, the digest and the hash list are put right where they
// are wrong. A sound archive is left alone, byte for byte.
#pragma once

#include "corvanta/Outcomes.h"

#include <string>
#include <vector>

namespace vfs {

using TRepairChange = corvanta::RepairChange;
using TRepairOutcome = corvanta::RepairOutcome;

// One transaction: opens the archive for repairing, cuts, frees, recounts
// and commits once, then checks the result; what check still finds is an
// error. Entries are cut before anything is freed, and a cluster two chains
// share stays with the first in node order. Nothing is committed when
// nothing is wrong. A dry run finds the same changes from the tables in
// memory and writes nothing at all: no byte, journal or hash list.
TRepairOutcome RepairArchive(const std::string& archivePath, bool dryRun);

}  // namespace vfs
