// corvanta-cli defrag and check.
#include <csignal>
#include <iostream>

#include "ArchiveCheck.h"
#include "CliSupport.h"
#include "Commands.h"
#include "Defragment.h"
#include "SpaceMap.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace cli {

namespace {

volatile std::sig_atomic_t abortRequested = 0;
extern "C" void RequestAbort(int) { abortRequested = 1; }

}  // namespace

int DefragRequest(vfs::TVFSFile& a) {
  if (vfs::WorkOutSpaceFigures(a).FragFiles == 0) {
    std::cout << "No Defragmentation is needed.\n";
    return ExitOk;
  }
  abortRequested = 0;
  auto previous = std::signal(SIGINT, RequestAbort);
  uint32_t lastShown = 0;
  TProgressBar bar(a.Tree->Count());
  try {
    vfs::DefragmentArchive(
        a, [] { return abortRequested != 0; },
        [&](uint32_t position, uint32_t) {
          for (; lastShown < position; ++lastShown) bar.Step("defragmenting");
        });
    a.WriteHeader(false);
  } catch (const vfs::EVFSIoError& e) {
    std::signal(SIGINT, previous);
    PrintError(a.FileName, e.what());
    SalvageAfterWriteFailure(a);
    return ExitError;
  } catch (...) {
    std::signal(SIGINT, previous);
    throw;
  }
  std::signal(SIGINT, previous);
  if (abortRequested) {
    PrintWarning(a.FileName, "defragmentation was interrupted; the entries placed so far are packed");
    return ExitInterrupted;
  }
  return ExitOk;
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
    if (r.Findings.empty()) std::cerr << archive << ": no problems found\n";
  }
  return r.Findings.empty() ? ExitOk : ExitError;
}

}  // namespace cli
