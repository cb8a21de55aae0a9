// corvanta-cli defrag and check.
#include <iostream>

#include "ArchiveCheck.h"
#include "CliSupport.h"
#include "Commands.h"
#include "Requests.h"
#include "SpaceMap.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace cli {

int DefragRequest(vfs::TVFSFile& a) {
  TStopOnSignals stop;
  TProgressBar bar(a.Tree->Count());
  uint64_t shown = 0;
  vfs::TRequestControl control = stop.Control();
  control.Progress = [&](uint64_t done, uint64_t) {
    for (; shown < done; ++shown) bar.Step("defragmenting");
  };
  vfs::TRequestOutcome out = vfs::DefragmentRequest(a, control);
  if (out.Unneeded) {
    std::cout << "No Defragmentation is needed.\n";
    return ExitOk;
  }
  if (out.Stopped)
    out.Warnings.push_back("defragmentation was interrupted; the entries placed so far are packed");
  return ReportOutcome(a.FileName, out);
}

int RunDefrag(const std::string& archive) {
  auto a = OpenForChanging(archive);
  return DefragRequest(*a);
}

int RunCheck(const std::string& archive, bool json) {
  vfs::TCheckResult r = vfs::CheckArchive(archive);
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
    for (const auto& n : r.Notes) std::cerr << "note: " << n << "\n";
    if (r.Findings.empty()) std::cout << archive << ": no problems found\n";
  }
  return r.Findings.empty() ? ExitOk : ExitError;
}

}  // namespace cli
