#include "RequestRun.h"

namespace vfs {

void RollBackAfter(TVFSFile& a, const std::string& failure, std::vector<std::string>& errors,
                   const std::string& what) {
  try {
    a.RollBack();
    errors.push_back(failure + "; the archive was left as it was before the " + what);
  } catch (const EVFSError& e) {
    errors.push_back(failure);
    errors.push_back("The " + what + " could not be rolled back yet (" + e.what() +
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
