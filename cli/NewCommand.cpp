// corvanta-cli new: an empty archive with the header the New command writes.
#include "CliSupport.h"
#include "Commands.h"

namespace cli {

int RunNew(const std::string& archive, const TNewOptions& o) {
  try {
    corvanta::Archive::Create(archive, o);
  } catch (const corvanta::Error& e) {
    if (e.Kind() != corvanta::ErrorKind::Exists) throw;
    PrintError(archive, std::string(e.what()) + "; use --force to replace it");
    return ExitError;
  }
  return ExitOk;
}

}  // namespace cli
