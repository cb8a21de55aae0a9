// corvanta-cli repair.
#include <iostream>

#include "CliSupport.h"
#include "Commands.h"
#include "corvanta/Requests.h"

namespace cli {

// Repairs an archive, or with dryRun only reports the changes, and prints the outcome. "nothing to
// repair" needs both no errors and no changes, because a failed repair may have an empty list of
// changes too.
int RunRepair(const std::string& archive, bool dryRun) {
  const corvanta::RepairOutcome out = corvanta::Repair(archive, dryRun);
  for (const auto& w : out.Warnings) PrintWarning(archive, w);
  for (const auto& c : out.Changes)
    std::cout << (c.Path.empty() ? "" : "\"" + c.Path + "\": ") << c.What << "\n";
  for (const auto& e : out.Errors) PrintError(archive, e);
  if (out.Ok() && out.Changes.empty()) std::cout << archive << ": nothing to repair\n";
  if (dryRun) std::cout << archive << ": dry run, nothing was written\n";
  return out.Ok() ? ExitOk : ExitError;
}

}  // namespace cli
