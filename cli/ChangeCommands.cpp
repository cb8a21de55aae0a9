// The commands that change an archive: add and rm. The engine's requests
// hold their rules; these only resolve what the user typed and print the
// outcome.
#include "CliSupport.h"
#include "Commands.h"
#include "corvanta/Requests.h"

namespace cli {

int AddRequest(corvanta::Archive& a, const std::string& toDir, const std::vector<std::string>& sources) {
  const std::string target = toDir.empty() ? "" : StoredPath(toDir);
  TStopOnSignals stop;
  corvanta::Outcome out = corvanta::Add(a, target, sources, stop.Control());
  if (out.Stopped)
    out.Warnings.push_back("stopped: " + std::to_string(out.Done) + " of " + std::to_string(out.Total) +
                           " files added; the files stored before the stop are kept");
  return ReportOutcome(a, out);
}

int DeleteRequest(corvanta::Archive& a, const std::vector<std::string>& paths) {
  std::vector<std::string> stored;
  for (const auto& p : paths) stored.push_back(StoredPath(p));
  TStopOnSignals stop;
  corvanta::Outcome out = corvanta::DeletePaths(a, stored, stop.Control());
  if (out.Stopped)
    out.Warnings.push_back("stopped: " + std::to_string(out.Done) + " of " + std::to_string(out.Total) +
                           " entries deleted");
  return ReportOutcome(a, out);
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
