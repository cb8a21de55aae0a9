// corvanta-cli defrag and check.
#include <iostream>

#include "CliSupport.h"
#include "Commands.h"
#include "corvanta/Requests.h"

namespace cli {

// Packs an archive, or checks one and prints what was found. DefragRequest works on an archive
// that is already open, so RunDefrag only has to open one and pass it on. RunCheck leaves the
// opening to the library and only prints the result, as JSON or as text.
int DefragRequest(corvanta::Archive& a) {
  TStopOnSignals stop;
  TProgressBar bar(a.NodeCount());
  uint64_t shown = 0;
  corvanta::Control control = stop.Control();
  control.Progress = [&](uint64_t done, uint64_t) {
    // The library reports a running count but the bar moves by single steps, so this catches up: a
    // report of 5 after one of 3 steps twice, a repeated count not at all.
    for (; shown < done; ++shown) bar.Step("defragmenting");
  };
  corvanta::Outcome out = corvanta::Defragment(a, control);
  if (out.Unneeded) {
    std::cout << "No Defragmentation is needed.\n";
    return ExitOk;
  }
  if (out.Stopped)
    out.Warnings.push_back("defragmentation was interrupted; the entries placed so far are packed");
  return ReportOutcome(a, out);
}

int RunDefrag(const std::string& archive) {
  auto a = OpenForChanging(archive);
  return DefragRequest(*a);
}

int RunCheck(const std::string& archive, bool json) {
  corvanta::CheckResult r = corvanta::Check(archive);
  if (json) {
    std::cout << "{\"findings\": [";
    for (size_t i = 0; i < r.Findings.size(); ++i)
      std::cout << (i ? ", " : "") << "{\"kind\": " << JsonString(r.Findings[i].Kind) << ", \"path\": "
                << JsonString(r.Findings[i].Path) << ", \"message\": " << JsonString(r.Findings[i].Message) << "}";
    std::cout << "], \"notes\": [";
    for (size_t i = 0; i < r.Notes.size(); ++i) std::cout << (i ? ", " : "") << JsonString(r.Notes[i]);
    std::cout << "]}\n";
  } else {
    for (const auto& f : r.Findings)
      std::cout << f.Kind << ": " << (f.Path.empty() ? "" : "\"" + f.Path + "\": ") << f.Message << "\n";
    // Notes go to stderr and leave the status alone; only findings make it an error.
    for (const auto& n : r.Notes) std::cerr << "note: " << n << "\n";
    if (r.Findings.empty()) std::cout << archive << ": no problems found\n";
  }
  return r.Findings.empty() ? ExitOk : ExitError;
}

}  // namespace cli
