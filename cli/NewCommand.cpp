// corvanta-cli new: an empty archive with the header the New command writes.
#include "CliSupport.h"
#include "Commands.h"
#include "CreateArchive.h"
#include "FileInterface.h"

namespace cli {

int RunNew(const std::string& archive, const TNewOptions& o) {
  try {
    vfs::CreateArchive(archive, {o.ClusterSize, o.Clusters, o.RootEntries, o.Id, o.Force},
                       vfs::TFileSystem::Current());
  } catch (const vfs::EArchiveExists& e) {
    PrintError(archive, std::string(e.what()) + "; use --force to replace it");
    return ExitError;
  }
  return ExitOk;
}

}  // namespace cli
