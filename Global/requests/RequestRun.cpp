/*
 * Turns archive exceptions into entries of a request's error list, for a change that failed midway
 * or an archive that refuses writing.
 */
#include "RequestRun.h"

namespace vfs {

void RollBackAfter(TVFSFile& a, const EVFSError& failure, std::vector<corvanta::Problem>& errors,
                   const std::string& what) {
  try {
    a.RollBack();
    errors.emplace_back(failure.what() + std::string("; the archive was left as it was before the ") + what,
                        failure.Kind(), failure.Errno());
  } catch (const EVFSError& e) {
    // RollBack itself threw, so the first failure is listed without the claim that the archive is
    // unchanged.
    errors.push_back(failure);
    errors.push_back("The " + what + " could not be rolled back yet (" + e.what() +
                     "); it will be when the archive is next opened for changing");
  }
}

// On true, the reason is already in out.Errors.
bool Refused(TVFSFile& a, TRequestOutcome& out) {
  try {
    a.RequireWritable();
    return false;
  } catch (const EVFSError& e) {
    out.Errors.push_back(e);
    return true;
  }
}

}  // namespace vfs
