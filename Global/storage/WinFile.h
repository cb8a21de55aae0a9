// The Windows file handle the backend and the folder handles share.
#pragma once

#include <memory>
#include <string>

#include "FileInterface.h"

namespace vfs {

// Takes over a handle from CreateFileW, closing it when done.
std::unique_ptr<TFileHandle> AdoptWinFile(std::string path, void* handle);

}  // namespace vfs
