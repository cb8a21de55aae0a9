// corvanta-cli new: an empty archive with the header the New command writes.
#include "CliSupport.h"
#include "Commands.h"

namespace cli {

int RunNew(const std::string& archive, const TNewOptions& o) {
  corvanta::Archive::Create(archive, o);
  return ExitOk;
}

}  // namespace cli
