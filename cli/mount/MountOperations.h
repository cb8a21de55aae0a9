// The file-system operations a mount answers, over a TMountedArchive.
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse.h>

namespace cli {

// The operations; the mounted archive is fuse_new's user data.
fuse_operations MountOperations(bool readWrite);

}  // namespace cli
