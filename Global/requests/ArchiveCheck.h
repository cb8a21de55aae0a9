// A full, read-only verification of an archive and its hash list.
#pragma once

#include <cstdint>
#include <functional>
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
  bool Stopped = false;                 // asked to stop: what was not read yet is unchecked
};

struct TCheckControl {
  // Asked before each file is decoded and between blocks of the digest.
  std::function<bool()> StopRequested;
  // Bytes read of those the check reads; called on the caller's thread.
  std::function<void(uint64_t done, uint64_t total)> Progress;
};

// Throws EVFSLocked, having checked nothing, when another program keeps the
// archive locked past the lock wait.
TCheckResult CheckArchive(const std::string& archivePath, const TCheckControl& control = {});

}  // namespace vfs
