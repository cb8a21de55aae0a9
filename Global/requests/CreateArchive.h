// Making a new, empty archive.
#pragma once

#include <string>

#include "corvanta/Archive.h"

namespace vfs {

class TFileSystem;

using TNewArchiveSpec = corvanta::NewArchive;

// Throws EVFSError for a geometry the format can't hold, an id with no
// Windows-1252 form or longer than its field, an existing file without
// Force, or a locked archive.
void CreateArchive(const std::string& path, const TNewArchiveSpec& spec, TFileSystem& fs);

}  // namespace vfs
