// Making a directory of the archive hold what a folder on disk holds: only
// files whose bytes differ are stored again, new ones are added and, when
// asked, entries the folder lacks are deleted. One transaction.
#pragma once

#include <string>
#include <vector>

#include "Requests.h"

namespace vfs {

class TVFSFile;

struct TUpdateOptions {
  bool Delete = false;  // remove stored entries the folder lacks
  bool DryRun = false;  // work out the changes and write nothing
};

struct TUpdateChange {
  char Kind = 'A';         // 'A' added, 'M' stored again, 'D' deleted
  std::string Path;        // archive path, Windows-1252 with "\" between names
  bool Directory = false;
};

struct TUpdateOutcome {
  TRequestOutcome Request;             // Done and Total count files stored
  std::vector<TUpdateChange> Changes;  // in the order they are made
};

// targetPath is an archive path ("" for the top level); the directories on
// the way are made when missing. Sizes are compared first and contents by
// streaming both sides, never holding a whole file.
TUpdateOutcome UpdateFromFolder(TVFSFile& archive, const std::string& folder, const std::string& targetPath,
                                const TUpdateOptions& options, const TRequestControl& control = {});

}  // namespace vfs
