/*
 * Holds the platform-neutral part of the file layer: default behaviour for handles and file
 * systems, folder listing, and the choice of the file system in use. Current returns the installed
 * file system or else the host's, and the defaults of TFileSystem forward to the host's as well.
 */
#include "FileInterface.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "HostPath.h"

#include "VfsErrors.h"

namespace vfs {

std::string ErrnoText(int err) { return std::strerror(err); }

bool SyncEnabled() {
  // The variable is read once, at the first call; later changes to it have no effect. Only the
  // exact value "0" turns syncing off.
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
  // "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", where cutting at the slash
  // would leave nothing.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A handle type that doesn't override this refuses loudly, so callers never take an unchanged
// length for success.
void TFileHandle::Truncate(uint64_t) {
  throw EVFSIoError("Can't set the length of " + Path() + ": not supported");
}

// The host's own file system must override these forwarding defaults, or the call would come back
// here without end.
void TFileSystem::Rename(const std::string& from, const std::string& to) {
  HostFileSystem().Rename(from, to);
}

bool TFileSystem::RenamesOverOpenFiles() { return HostFileSystem().RenamesOverOpenFiles(); }

void TFileSystem::SyncFolder(const std::string& folder) { HostFileSystem().SyncFolder(folder); }

std::optional<TFileStamp> TFileSystem::StampOf(const std::string& path) {
  return HostFileSystem().StampOf(path);
}

namespace {

namespace fs = std::filesystem;

std::string ListingErrorText(const std::error_code& ec) {
  if (ec == std::errc::filename_too_long) return "it lies too deep (its path is too long to open)";
  return ec.message();
}

// The listing gives the entry's own kind on most file systems, so only a
// link costs a look at its target. Where it doesn't (Windows), the one look
// at the entry's own kind is a system call that finds the path anew, so
// there is only one.
TListedKind KindOf(const fs::directory_entry& entry, std::error_code& ec) {
  const fs::file_type own = entry.symlink_status(ec).type();
  if (ec) return TListedKind::Unreadable;
  if (own == fs::file_type::symlink) {
    // Kept apart from ec, so a link whose target can't be looked at is still listed by kind and
    // not as Unreadable.
    std::error_code targetError;  // a dangling link has no target
    const fs::file_type target = fs::status(entry.path(), targetError).type();
    if (target == fs::file_type::directory) return TListedKind::LinkToFolder;
    if (target == fs::file_type::regular) return TListedKind::File;
    if (target == fs::file_type::not_found) return TListedKind::DanglingLink;
    return TListedKind::Other;
  }
  if (own == fs::file_type::directory) return TListedKind::Folder;
  if (own == fs::file_type::regular) return TListedKind::File;
  return TListedKind::Other;  // a FIFO, a socket, a device
}

}  // namespace

std::vector<TListedEntry> TFileSystem::List(const std::string& folder) {
  std::vector<TListedEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(PathFromUtf8(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    TListedEntry entry;
    entry.Name = Utf8Of(it->path().filename());
    // One entry of unknown kind is listed with its reason and the loop goes on. An error in ec,
    // from opening or advancing, ends the loop and discards the entries gathered so far.
    std::error_code kindError;
    entry.Kind = KindOf(*it, kindError);
    if (entry.Kind == TListedKind::Unreadable) entry.Error = ListingErrorText(kindError);
    entries.push_back(std::move(entry));
  }
  if (ec) throw EVFSError("Can't read the folder \"" + folder + "\": " + ListingErrorText(ec));
  return entries;
}

namespace {
// Not owned: whoever installs a file system keeps it alive until it is replaced or reset with
// nullptr.
TFileSystem* installed = nullptr;
}  // namespace

TFileSystem& TFileSystem::Current() { return installed ? *installed : HostFileSystem(); }
void TFileSystem::Install(TFileSystem* fs) { installed = fs; }

size_t ReadAtZeroFill(TFileHandle& file, uint64_t offset, void* buffer, size_t count) {
  size_t got = file.ReadAt(offset, buffer, count);
  // Reading 4 bytes at offset 8 of a 10-byte file gets 2, clears the other 2 and returns 2.
  if (got < count) std::memset(static_cast<uint8_t*>(buffer) + got, 0, count - got);
  return got;
}

}  // namespace vfs
