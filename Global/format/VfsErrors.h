// The engine's kinds of failure.
#pragma once

#include <stdexcept>
#include <string>

#include "corvanta/Error.h"

namespace vfs {

// A condition the user can reach: a damaged or unusable archive, a full
// archive or root table, an unreadable source, a bad path.
class EVFSError : public corvanta::Error {
 public:
  using corvanta::Error::Error;
};

using corvanta::ErrorKind;

// A failed read or write of a file on disk, with the system's error number
// when there is one.
class EVFSIoError : public EVFSError {
 public:
  explicit EVFSIoError(const std::string& message, int errnoValue = 0)
      : EVFSError(message, ErrorKind::Io, errnoValue) {}
};

// Another program kept the archive locked past the lock wait.
class EVFSLocked : public EVFSError {
 public:
  explicit EVFSLocked(const std::string& message) : EVFSError(message, ErrorKind::Locked) {}
};

// An internal consistency failure. The message keeps the engine's fixed text
// and names the unit and line it was raised at.
class EVFSAssertion : public std::logic_error {
 public:
  EVFSAssertion(const std::string& message, int line)
      : std::logic_error(message + " (VFS_Unit, line " + std::to_string(line) + ")"),
        Text(message) {}
  std::string Text;
};

#define VFS_ASSERT_FAIL(message) throw ::vfs::EVFSAssertion((message), __LINE__)

}  // namespace vfs
