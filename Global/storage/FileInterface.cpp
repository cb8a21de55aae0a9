#include "FileInterface.h"

#include <cstdlib>
#include <cstring>

#include "VfsErrors.h"

namespace vfs {

std::string ErrnoText(int err) { return std::strerror(err); }

bool SyncEnabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("CORVANTA_SYNC");
    return !(v && std::string(v) == "0");
  }();
  return enabled;
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  size_t slash = path.find_last_of("/\\");
#else
  size_t slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void TFileHandle::Truncate(uint64_t) {
  throw EVFSIoError("Can't set the length of " + Path() + ": not supported");
}

void TFileSystem::Rename(const std::string& from, const std::string& to) {
  HostFileSystem().Rename(from, to);
}

bool TFileSystem::RenamesOverOpenFiles() { return HostFileSystem().RenamesOverOpenFiles(); }

void TFileSystem::SyncFolder(const std::string& folder) { HostFileSystem().SyncFolder(folder); }

std::optional<TFileStamp> TFileSystem::StampOf(const std::string& path) {
  return HostFileSystem().StampOf(path);
}

namespace {
TFileSystem* installed = nullptr;
}  // namespace

TFileSystem& TFileSystem::Current() { return installed ? *installed : HostFileSystem(); }
void TFileSystem::Install(TFileSystem* fs) { installed = fs; }

size_t ReadAtZeroFill(TFileHandle& file, uint64_t offset, void* buffer, size_t count) {
  size_t got = file.ReadAt(offset, buffer, count);
  if (got < count) std::memset(static_cast<uint8_t*>(buffer) + got, 0, count - got);
  return got;
}

}  // namespace vfs
