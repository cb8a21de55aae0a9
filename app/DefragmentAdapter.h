// The window's way into the engine's defragmentation.
#pragma once

#include <cstdint>
#include <functional>

namespace vfs {
class TVFSFile;
}

// False while the engine offers no defragmentation.
bool DefragmentAvailable();
// Places every entry's clusters one after another; abortRequested is asked
// before each entry, progress gets the entries done and their number.
void DefragmentArchiveAdapter(vfs::TVFSFile& archive, const std::function<bool()>& abortRequested,
                              const std::function<void(uint32_t pos, uint32_t max)>& progress);
