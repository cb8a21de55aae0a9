/*
 * Turns archive exceptions into error messages in a request's outcome, both when a change has to
 * be undone and when the archive refuses changes.
 */
#include "RequestRun.h"

namespace vfs {

void RollBackAfter(TVFSFile& a, const std::string& failure, TRequestOutcome& out) {
  // Set before the attempt, so it is true even if the rollback fails.
  out.RolledBack = true;
  try {
    a.RollBack();
    out.Errors.push_back(failure + "; the archive was left as it was before the change");
  } catch (const EVFSError& e) {
    out.Errors.push_back(failure);
    out.Errors.push_back(std::string("The change could not be rolled back yet (") + e.what() +
                         "); it will be when the archive is next opened for changing");
  }
}

bool Refused(TVFSFile& a, TRequestOutcome& out) {
  try {
    a.RequireWritable();
    return false;
  } catch (const EVFSError& e) {
    out.Errors.push_back(e.what());
    return true;
  }
}

}  // namespace vfs
