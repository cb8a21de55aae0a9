// corvanta-cli defrag and check.
#include "CliSupport.h"
#include "Commands.h"

namespace cli {

int DefragRequest(vfs::TVFSFile& a) {
  PrintError(a.FileName, "defragmentation is not available yet");
  return ExitError;
}

int RunDefrag(const std::string& archive) {
  auto a = OpenForChanging(archive);
  return DefragRequest(*a);
}

int RunCheck(const std::string& archive, bool) {
  PrintError(archive, "check is not available yet");
  return ExitError;
}

}  // namespace cli
