// Creating a new, empty archive: the one way both front ends make one.
#pragma once

#include <cstdint>
#include <string>

#include "VfsErrors.h"
#include "corvanta/Archive.h"

namespace vfs {

class TFileSystem;

// Geometry, id (UTF-8 as typed) and whether an existing file is replaced.
using TNewArchive = corvanta::NewArchive;

// Refusal to replace an existing file that was not asked for.
class EArchiveExists : public EVFSError {
 public:
  explicit EArchiveExists(const std::string& message) : EVFSError(message, ErrorKind::Exists) {}
};

// Why the archive wanted can't be created at path, or empty: what
// CreateArchive refuses before it takes any lock or writes anything.
std::string NewArchiveRefusal(const std::string& path, const TNewArchive& wanted, TFileSystem& fs);

// Writes an empty archive of the wanted geometry at path. An existing file is
// replaced only with Force, in one step under its exclusive lock, so a
// crash leaves it or the new archive; its hash list goes after. Throws
// EVFSError, leaving the disk as it was, for a geometry the format can't
// use, an id with no Windows-1252 form or longer than 255 characters, a
// folder at path, an existing file without Force (EArchiveExists) or a
// locked one.
void CreateArchive(const std::string& path, const TNewArchive& wanted, TFileSystem& fs);

}  // namespace vfs
