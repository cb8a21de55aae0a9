// A full, read-only verification of an archive and its hash list.
#pragma once

#include <string>
#include <vector>

namespace vfs {

struct TCheckFinding {
  std::string Kind;     // "geometry", "chain", "count", "leak", "directory", "data", "pieces", "name", "loop", "hashlist", "digest"
  std::string Path;     // archive path (UTF-8, "/" between names), empty for the whole archive
  std::string Message;
};

struct TCheckResult {
  std::vector<TCheckFinding> Findings;  // damage
  std::vector<std::string> Notes;       // worth knowing, not damage
};

TCheckResult CheckArchive(const std::string& archivePath);

}  // namespace vfs
