// corvanta-cli update: makes a directory of the archive hold what a folder
// holds, storing only what differs.
#include <iostream>
#include <optional>

#include "CliSupport.h"
#include "Commands.h"
#include "corvanta/Requests.h"

namespace cli {

namespace {

// Brings a directory of the archive in line with a folder on disk and prints what changed.
// RunUpdate opens the archive and UpdateRequest does the rest, so it can also work on one that is
// already open. The changes are printed one a line and then counted by Summary, where a kind other
// than 'A' or 'M' counts as deleted.
std::string Summary(const corvanta::UpdateOutcome& out, bool dryRun) {
  uint64_t counts[3] = {0, 0, 0};
  for (const auto& c : out.Changes) ++counts[c.Kind == 'A' ? 0 : c.Kind == 'M' ? 1 : 2];
  std::string text = std::to_string(counts[0]) + " added, " + std::to_string(counts[1]) + " changed, " +
                     std::to_string(counts[2]) + " deleted";
  if (dryRun) text += " (dry run: nothing was written)";
  else if (out.Changes.empty()) text += " (already up to date)";
  return text;
}

}  // namespace

int UpdateRequest(corvanta::Archive& a, const TUpdateArgs& args) {
  // An absent directory means the root and stays an empty string.
  const std::string target = args.ToDir.empty() ? "" : StoredPath(args.ToDir);
  TStopOnSignals stop;
  corvanta::UpdateOptions options;
  options.Delete = args.Delete;
  options.DryRun = args.DryRun;
  corvanta::Control control = stop.Control();
  std::optional<TProgressBar> bar;
  uint64_t shown = 0;
  control.Progress = [&](uint64_t done, uint64_t total) {
    // The total arrives with the first report, so the bar can't be made earlier.
    if (!bar) bar.emplace(total);
    for (; shown < done; ++shown) bar->Step("");
  };
  corvanta::UpdateOutcome out = corvanta::Update(a, args.Folder, target, options, control);
  bar.reset();
  if (out.Request.Stopped)
    out.Request.Warnings.push_back("stopped: " + std::to_string(out.Request.Done) + " of " +
                                   std::to_string(out.Request.Total) +
                                   " files stored; the changes made before the stop are kept");
  // Printed after a stop or an error too; the summary line below is left out when there were
  // errors.
  for (const auto& c : out.Changes)
    std::cout << c.Kind << ' ' << ShownPath(c.Path) << (c.Directory ? "/" : "") << "\n";
  if (out.Request.Ok()) std::cout << Summary(out, args.DryRun) << "\n";
  // Puts the list out before ReportOutcome adds its messages.
  std::cout.flush();
  return ReportOutcome(a, out.Request);
}

int RunUpdate(const std::string& archive, const TUpdateArgs& args) {
  // A dry run reads only: no lock for changing, no journal, no hash list.
  auto a = args.DryRun ? OpenForReading(archive) : OpenForChanging(archive);
  return UpdateRequest(*a, args);
}

}  // namespace cli
