// What the reading and the changing operations of a mount share.
#pragma once

#include "MountOperations.h"

#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "MountArchive.h"
#include "corvanta/Error.h"

namespace cli {

inline TMountedArchive& Mounted() {
  return *static_cast<TMountedArchive*>(fuse_get_context()->private_data);
}

// A file being written, opened through the mount. Stored files have no
// handle: they are read by path.
struct TOpenFile {
  std::shared_ptr<TPendingFile> Pending;
};

inline TOpenFile& OpenFileOf(fuse_file_info* fi) { return *reinterpret_cast<TOpenFile*>(fi->fh); }

// Runs an operation, turning what the engine throws into an errno by its kind.
template <class F>
int Answer(F&& operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  } catch (const corvanta::Error& e) {
    Mounted().LogOnce(e.what());
    if (e.Kind() == corvanta::ErrorKind::Locked) Mounted().LogLockHolder();
    return -ErrnoOf(e.Kind(), e.Errno());
  } catch (const std::system_error& e) {
    Mounted().LogOnce(e.what());
    return e.code().category() == std::generic_category() && e.code().value() > 0 ? -e.code().value() : -EIO;
  } catch (const std::exception& e) {
    Mounted().LogOnce(e.what());
    return -EIO;
  }
}

// The folder a mount path lies in ("/" at the top) and its last name.
std::pair<std::string, std::string> SplitMountPath(const std::string& mountPath);

// The attributes of a shown node (or MountRoot), and of a file being written.
void FillStat(TMountedArchive& m, uint32_t node, struct stat* st);
void FillPendingStat(TMountedArchive& m, const TPendingFile& file, struct stat* st);
// The attributes shown at a mount path, a file being written's included; 0 or an errno.
int StatOf(TMountedArchive& m, const std::string& path, struct stat* st);

// Opens a file for writing: a pending file holding its stored bytes, or none
// with O_TRUNC.
int OpenForWriting(TMountedArchive& m, const std::string& path, fuse_file_info* fi);
// The changing operations, set into ops.
void AddChangeOperations(fuse_operations& ops);
// Stores a file being written when it differs from what is stored; 0 or an errno.
int StorePending(TMountedArchive& m, TPendingFile& file);

}  // namespace cli
