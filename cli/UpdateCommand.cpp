// corvanta-cli update: makes a directory of the archive hold what a folder
// holds, storing only what differs.
#include <iostream>

#include "CliSupport.h"
#include "Commands.h"
#include "SafePath.h"
#include "UpdateRequest.h"
#include "VfsErrors.h"

namespace cli {

namespace {

std::string Summary(const vfs::TUpdateOutcome& out, bool dryRun) {
  uint64_t counts[3] = {0, 0, 0};
  for (const auto& c : out.Changes) ++counts[c.Kind == 'A' ? 0 : c.Kind == 'M' ? 1 : 2];
  std::string text = std::to_string(counts[0]) + " added, " + std::to_string(counts[1]) + " changed, " +
                     std::to_string(counts[2]) + " deleted";
  if (dryRun) text += " (dry run: nothing was written)";
  else if (out.Changes.empty()) text += " (already up to date)";
  return text;
}

}  // namespace

int UpdateRequest(vfs::TVFSFile& a, const TUpdateArgs& args) {
  std::string target;
  if (!args.ToDir.empty()) {
    std::string reason;
    auto path = vfs::ArchivePathFromUser(args.ToDir, &reason);
    if (!path) throw vfs::EVFSError(reason);
    target = *path;
  }
  TStopOnSignals stop;
  vfs::TUpdateOptions options;
  options.Delete = args.Delete;
  options.DryRun = args.DryRun;
  vfs::TUpdateOutcome out = vfs::UpdateFromFolder(a, args.Folder, target, options, stop.Control());
  for (const auto& c : out.Changes)
    std::cout << c.Kind << ' ' << ShownPath(c.Path) << (c.Directory ? "/" : "") << "\n";
  if (out.Request.Ok()) std::cout << Summary(out, args.DryRun) << "\n";
  std::cout.flush();
  return ReportOutcome(a.FileName, out.Request);
}

int RunUpdate(const std::string& archive, const TUpdateArgs& args) {
  // A dry run reads only: no lock for changing, no journal, no hash list.
  auto a = args.DryRun ? OpenForReading(archive) : OpenForChanging(archive);
  return UpdateRequest(*a, args);
}

}  // namespace cli
