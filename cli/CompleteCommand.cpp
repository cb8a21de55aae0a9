// The hidden __complete command the shell's completion asks for stored paths.
#include <iostream>

#include "CliSupport.h"
#include "Commands.h"

namespace cli {

namespace {

// The shell asks on every Tab: a lock held by a long change must not
// freeze the prompt.
constexpr int kCompletionLockWaitMs = 150;

void PrintCompletions(const std::string& archive, const std::string& typed) {
  corvanta::SetLockWait(kCompletionLockWaitMs);
  // The listing opening has just read is answer enough: taking the lock
  // again could make the prompt wait twice.
  auto a = corvanta::Archive::Open(archive, corvanta::Access::Read);
  for (const std::string& completion : corvanta::PathCompletions(*a, typed)) std::cout << completion << "\n";
}

}  // namespace

int RunCompletePaths(const std::string& archive, const std::string& typed) {
  try {
    PrintCompletions(archive, typed);
  } catch (...) {
    return ExitError;
  }
  std::cout.flush();
  return ExitOk;
}

}  // namespace cli
