// The commands that change an archive: add and rm. The engine's requests
// hold their rules; these only resolve what the user typed and print the
// outcome.
#include <iostream>

#include "CliSupport.h"
#include "Codepage1252.h"
#include "Commands.h"
#include "Requests.h"
#include "SafePath.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace cli {

int AddRequest(vfs::TVFSFile& a, const std::string& toDir, const std::vector<std::string>& sources) {
  std::string target;
  if (!toDir.empty()) {
    std::string reason;
    auto path = vfs::ArchivePathFromUser(toDir, &reason);
    if (!path) throw vfs::EVFSError(reason);
    target = *path;
  }
  TStopOnSignals stop;
  vfs::TRequestOutcome out = vfs::AddSources(a, target, sources, stop.Control());
  if (out.Stopped)
    out.Warnings.push_back("stopped: " + std::to_string(out.Done) + " of " + std::to_string(out.Total) +
                           " files added; the files stored before the stop are kept");
  return ReportOutcome(a.FileName, out);
}

int DeleteRequest(vfs::TVFSFile& a, const std::vector<std::string>& paths) {
  std::vector<std::string> stored;
  std::vector<std::string> refused;
  for (const auto& p : paths) {
    std::string reason;
    auto path = vfs::ArchivePathFromUser(p, &reason);
    if (!path) throw vfs::EVFSError(reason);
    stored.push_back(*path);
  }
  TStopOnSignals stop;
  vfs::TRequestOutcome out = vfs::DeletePaths(a, stored, stop.Control());
  if (out.Stopped)
    out.Warnings.push_back("stopped: " + std::to_string(out.Done) + " of " + std::to_string(out.Total) +
                           " entries deleted");
  return ReportOutcome(a.FileName, out);
}

int RunAdd(const std::string& archive, const std::string& toDir, const std::vector<std::string>& sources) {
  auto a = OpenForChanging(archive);
  return AddRequest(*a, toDir, sources);
}

int RunDelete(const std::string& archive, const std::vector<std::string>& paths) {
  auto a = OpenForChanging(archive);
  return DeleteRequest(*a, paths);
}

}  // namespace cli
