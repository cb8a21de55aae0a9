/*
 * Passes the window's defragmentation request on to vfs::DefragmentArchive with both callbacks
 * unchanged.
 */
#include "DefragmentAdapter.h"

#include "Defragment.h"

bool DefragmentAvailable() { return true; }

void DefragmentArchiveAdapter(vfs::TVFSFile& archive, const std::function<bool()>& abortRequested,
                              const std::function<void(uint32_t, uint32_t)>& progress) {
  vfs::DefragmentArchive(archive, abortRequested, progress);
}
