// mv and mkdir: renaming, moving and new folders. The engine's requests hold
// their rules, mv's choice between a rename and a move too; these only pass
// on what the user typed and print the outcome.
#include "CliSupport.h"
#include "Commands.h"
#include "corvanta/Requests.h"

namespace cli {

int MoveRequest(corvanta::Archive& a, const std::vector<std::string>& sourcesAndDest) {
  if (sourcesAndDest.size() < 2) throw TUsageError{"mv needs a SOURCE and a DEST"};
  const std::vector<std::string> sources(sourcesAndDest.begin(), sourcesAndDest.end() - 1);
  return ReportOutcome(a, corvanta::MoveTyped(a, sources, sourcesAndDest.back()));
}

int FolderRequest(corvanta::Archive& a, const std::vector<std::string>& paths) {
  return ReportOutcome(a, corvanta::MakeFolders(a, paths));
}

int RunMove(const std::string& archive, const std::vector<std::string>& sourcesAndDest) {
  auto a = OpenForChanging(archive);
  return MoveRequest(*a, sourcesAndDest);
}

int RunMakeFolders(const std::string& archive, const std::vector<std::string>& paths) {
  auto a = OpenForChanging(archive);
  return FolderRequest(*a, paths);
}

}  // namespace cli
