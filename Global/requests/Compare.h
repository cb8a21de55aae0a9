// The comparison of two sides (archives or folders) that the diff command
// and update share, on the engine's own archive objects.
#pragma once

#include <string>
#include <vector>

#include "corvanta/Compare.h"

namespace vfs {

class TVFSFile;

struct TCompareSide {
  TVFSFile* Archive = nullptr;  // null for a folder
  std::string Folder;           // host path (UTF-8)
  std::string Directory;        // stored path of the archive directory; not stored compares as empty
};

// How the differences of one directory are ordered.
enum class TCompareOrder {
  ByPath,          // every entry in path order
  DeletionsFirst,  // each directory's only-in-A entries first, as update makes its changes
};

// The caller holds what locks the archives need. Throws EVFSError when a
// side can't be read at all.
corvanta::CompareOutcome CompareSides(const TCompareSide& a, const TCompareSide& b,
                                      const corvanta::CompareOptions& options,
                                      TCompareOrder order = TCompareOrder::ByPath);

}  // namespace vfs
