// The commands that change an archive: add and rm. The engine's requests
// hold their rules; these only resolve what the user typed and print the
// outcome.
#include "CliSupport.h"
#include "Commands.h"

#include <iostream>

#include "corvanta/Names.h"
#include "corvanta/Requests.h"

namespace cli {

namespace {

// "replaced maps/level1.map", or for a directory what went with it.
std::string ReplacedLine(const corvanta::Replacement& r) {
  const std::string shown = corvanta::ShownPath(r.Path);
  if (!r.Directory) return "replaced " + shown;
  // Only a count of 1 is singular: "the 1 entry below it", but "the 0 entries below it".
  return "replaced the directory " + shown + " and the " + std::to_string(r.EntriesBelow) +
         (r.EntriesBelow == 1 ? " entry" : " entries") + " below it with a file";
}

}  // namespace

// Serves both RunAdd and a batch line, so it takes an archive that is already open. The sources go
// to the engine as typed; only the target becomes a stored path here, and an empty one skips
// StoredPath.
int AddRequest(corvanta::Archive& a, const std::string& toDir, const std::vector<std::string>& sources,
               bool noReplace) {
  const std::string target = toDir.empty() ? "" : StoredPath(toDir);
  TStopOnSignals stop;
  corvanta::AddOptions options;
  options.ReplaceNothing = noReplace;
  corvanta::Outcome out = corvanta::Add(a, target, sources, options, stop.Control());
  // Under noReplace the entries of Replaced are told as warnings on stderr, otherwise as results
  // on stdout. The warnings must be added before ReportOutcome, which prints them.
  if (noReplace)
    for (const auto& r : out.Replaced)
      out.Warnings.push_back("would replace " + corvanta::ShownPath(r.Path) + (r.Directory ? " (a directory)" : ""));
  else
    for (const auto& r : out.Replaced) std::cout << ReplacedLine(r) << "\n";
  // With 3 of 10 files stored this reads "stopped: 3 of 10 files added".
  if (out.Stopped)
    out.Warnings.push_back("stopped: " + std::to_string(out.Done) + " of " + std::to_string(out.Total) +
                           " files added; the files stored before the stop are kept");
  return ReportOutcome(a, out);
}

int DeleteRequest(corvanta::Archive& a, const std::vector<std::string>& paths) {
  std::vector<std::string> stored;
  // Every path is converted before the first deletion, so a name StoredPath refuses throws while
  // the archive still holds all the entries.
  for (const auto& p : paths) stored.push_back(StoredPath(p));
  TStopOnSignals stop;
  corvanta::Outcome out = corvanta::DeletePaths(a, stored, stop.Control());
  if (out.Stopped)
    out.Warnings.push_back("stopped: " + std::to_string(out.Done) + " of " + std::to_string(out.Total) +
                           " entries deleted");
  return ReportOutcome(a, out);
}

int RunAdd(const std::string& archive, const std::string& toDir, const std::vector<std::string>& sources,
           bool noReplace) {
  auto a = OpenForChanging(archive);
  return AddRequest(*a, toDir, sources, noReplace);
}

int RunDelete(const std::string& archive, const std::vector<std::string>& paths) {
  auto a = OpenForChanging(archive);
  return DeleteRequest(*a, paths);
}

}  // namespace cli
