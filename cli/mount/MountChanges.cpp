// The operations of a read-write mount. Each change of the tree is one
// request of the engine, run while no other operation reads; a file being
// written is stored when it is closed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Codepage1252.h"
#include "MountOperationSupport.h"
#include "NameRequests.h"
#include "Requests.h"
#include "StoredFileReader.h"
#include "VFSTree.h"

namespace cli {

namespace {

// The errno for a name that can't be stored, or 0.
int NameErrno(const std::string& name) {
  std::string stored;
  if (vfs::EntryNameRefusal(name, &stored).empty()) return 0;
  const auto cp1252 = vfs::Utf8ToCp1252(name);
  if (!cp1252) return -EILSEQ;
  if (cp1252->size() > vfs::NameFieldLength) return -ENAMETOOLONG;
  return -EINVAL;
}

int OutcomeErrno(TMountedArchive& m, const vfs::TRequestOutcome& outcome) {
  if (outcome.Ok()) return 0;
  int err = -EIO;
  for (const std::string& e : outcome.Errors) {
    m.LogOnce(e);
    if (e.find(" is full") != std::string::npos) err = -ENOSPC;  // clusters or the root table
    else if (e.find("already exists") != std::string::npos && err == -EIO) err = -EEXIST;
  }
  return err;
}

// The archive's parent argument for a shown folder.
int32_t ParentArgument(uint32_t folder) { return folder == MountRoot ? -1 : int32_t(folder); }

// The folder a new entry at path goes into, or an errno (negative, as int64).
int64_t FolderForNew(TMountedArchive& m, const std::string& path) {
  const auto [folderPath, name] = SplitMountPath(path);
  if (const int err = NameErrno(name)) return err;
  const uint32_t folder = m.Resolve(folderPath);
  if (folder == vfs::NotFound) return -ENOENT;
  if (!m.IsFolder(folder)) return -ENOTDIR;
  return folder;
}

void CopyStoredBytes(TMountedArchive& m, uint32_t node, int fd) {
  uint64_t at = 0;
  vfs::ReadStoredFile(m.Archive(), node, [&](const uint8_t* data, size_t n) {
    for (size_t done = 0; done < n;) {
      const ssize_t w = pwrite(fd, data + done, n - done, off_t(at + done));
      if (w < 0) throw std::system_error(errno, std::generic_category(), "a temporary file");
      done += size_t(w);
    }
    at += n;
  });
}

// A pending file for path with one more handle; nullptr with *err set.
std::shared_ptr<TPendingFile> PendingFor(TMountedArchive& m, const std::string& path, bool truncate, bool create,
                                         int* err) {
  TMountedArchive::TReading reading(m);
  std::lock_guard lock(m.Pending().Mutex());
  std::shared_ptr<TPendingFile> file = m.Pending().Find(path);
  if (file) {
    ++file->Handles;
  } else {
    const uint32_t node = m.Resolve(path);
    if (node == vfs::NotFound && !create) return *err = -ENOENT, nullptr;
    if (node != vfs::NotFound && m.IsFolder(node)) return *err = -EISDIR, nullptr;
    if (node == vfs::NotFound) {
      if (const int64_t folder = FolderForNew(m, path); folder < 0) return *err = int(folder), nullptr;
    }
    file = m.Pending().Begin(path, SplitMountPath(path).second);
    if (node == vfs::NotFound) file->Dirty = true;
    else if (!truncate) CopyStoredBytes(m, node, file->Fd);
  }
  if (truncate && ftruncate(file->Fd, 0) == 0) file->Dirty = true;
  return file;
}

int OpenPending(TMountedArchive& m, const std::string& path, fuse_file_info* fi, bool create) {
  int err = 0;
  auto pending = PendingFor(m, path, (fi->flags & O_TRUNC) != 0, create, &err);
  if (!pending) return err;
  auto file = std::make_unique<TOpenFile>();
  file->Pending = std::move(pending);
  fi->fh = reinterpret_cast<uint64_t>(file.release());
  return 0;
}

int Create(const char* path, mode_t, fuse_file_info* fi) {
  return Answer([&] { return OpenPending(Mounted(), path, fi, true); });
}

int Write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  TPendingFile& file = *OpenFileOf(fi).Pending;
  const ssize_t n = pwrite(file.Fd, buf, size, offset);
  if (n < 0) return -errno;
  file.Dirty = true;
  return int(n);
}

int Flush(const char*, fuse_file_info* fi) {
  return fi->fh ? StorePending(Mounted(), *OpenFileOf(fi).Pending) : 0;
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  return Answer([&] {
    TMountedArchive& m = Mounted();
    if (fi && fi->fh) {
      TPendingFile& file = *OpenFileOf(fi).Pending;
      if (ftruncate(file.Fd, size) != 0) return -errno;
      file.Dirty = true;
      return 0;
    }
    int err = 0;
    auto file = PendingFor(m, path, size == 0, false, &err);
    if (!file) return err;
    if (size != 0 && ftruncate(file->Fd, size) != 0) err = -errno;
    file->Dirty = true;
    if (err == 0) err = StorePending(m, *file);
    std::lock_guard lock(m.Pending().Mutex());
    m.Pending().End(file);
    return err;
  });
}

// Runs a change of the tree while no operation reads.
template <class F>
int Change(F&& change) {
  return Answer([&] {
    TMountedArchive& m = Mounted();
    TMountedArchive::TChanging changing(m);
    return change(m);
  });
}

int MakeDir(const char* path, mode_t) {
  return Change([&](TMountedArchive& m) {
    if (m.Resolve(path) != vfs::NotFound) return -EEXIST;
    const int64_t folder = FolderForNew(m, path);
    if (folder < 0) return int(folder);
    return OutcomeErrno(m, vfs::CreateFolder(m.Archive(), ParentArgument(uint32_t(folder)), SplitMountPath(path).second));
  });
}

int Unlink(const char* path) {
  return Change([&](TMountedArchive& m) {
    const uint32_t node = m.Resolve(path);
    {
      std::lock_guard lock(m.Pending().Mutex());
      if (auto file = m.Pending().Find(path)) {
        file->Unlinked = true;  // still open: what is written goes nowhere
        m.Pending().Forget(file);
        if (node == vfs::NotFound) return 0;
      }
    }
    if (node == vfs::NotFound) return -ENOENT;
    if (m.IsFolder(node)) return -EISDIR;
    return OutcomeErrno(m, vfs::DeleteNodes(m.Archive(), {node}));
  });
}

bool HasChildren(TMountedArchive& m, uint32_t folder) {
  for (uint32_t child : m.Archive().Tree->Node(folder).Children)
    if (child != vfs::NotFound) return true;
  return false;
}

int RemoveDir(const char* path) {
  return Change([&](TMountedArchive& m) {
    const uint32_t node = m.Resolve(path);
    if (node == vfs::NotFound) return -ENOENT;
    if (node == MountRoot) return -EBUSY;
    if (!m.IsFolder(node)) return -ENOTDIR;
    if (HasChildren(m, node)) return -ENOTEMPTY;
    return OutcomeErrno(m, vfs::DeleteNodes(m.Archive(), {node}));
  });
}

int Rename(const char* from, const char* to, unsigned int flags) {
  return Change([&](TMountedArchive& m) {
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    const uint32_t node = m.Resolve(from);
    if (node == vfs::NotFound) return -ENOENT;
    if (node == MountRoot) return -EBUSY;
    {
      std::lock_guard lock(m.Pending().Mutex());
      if (m.Pending().Find(from) || m.Pending().Find(to)) return -EBUSY;  // still being written
    }
    const uint32_t target = m.Resolve(to);
    if (target != vfs::NotFound && target != node) {
      if (flags & RENAME_NOREPLACE) return -EEXIST;
      if (m.IsFolder(target)) return m.IsFolder(node) ? (HasChildren(m, target) ? -ENOTEMPTY : -EEXIST) : -EISDIR;
      if (m.IsFolder(node)) return -ENOTDIR;
    }
    const int64_t folder = FolderForNew(m, to);
    if (folder < 0) return int(folder);
    const std::string name = SplitMountPath(to).second;
    const int32_t parent = ParentArgument(uint32_t(folder));
    if (parent == m.Archive().Tree->Node(node).Parent) return OutcomeErrno(m, vfs::RenameNode(m.Archive(), node, name));
    return OutcomeErrno(m, vfs::MoveNode(m.Archive(), node, parent, name));
  });
}

// Stored entries keep their stored date and no modes: these are accepted so
// that cp -p, touch and the like go on.
int SetTimes(const char* path, const struct timespec*, fuse_file_info*) {
  return Answer([&] {
    TMountedArchive& m = Mounted();
    TMountedArchive::TReading reading(m);
    std::lock_guard lock(m.Pending().Mutex());
    return m.Resolve(path) != vfs::NotFound || m.Pending().Find(path) ? 0 : -ENOENT;
  });
}
int SetMode(const char* path, mode_t, fuse_file_info* fi) { return SetTimes(path, nullptr, fi); }
int SetOwner(const char* path, uid_t, gid_t, fuse_file_info* fi) { return SetTimes(path, nullptr, fi); }

}  // namespace

int OpenForWriting(TMountedArchive& m, const std::string& path, fuse_file_info* fi) {
  return OpenPending(m, path, fi, false);
}

int StorePending(TMountedArchive& m, TPendingFile& file) {
  return Answer([&] {
    TMountedArchive::TChanging changing(m);
    std::lock_guard lock(m.Pending().Mutex());
    if (!file.Dirty || file.Unlinked) return 0;
    const uint32_t node = m.Resolve(file.MountPath);
    vfs::TRequestOutcome outcome;
    if (node != vfs::NotFound && !m.IsFolder(node)) {
      outcome = vfs::ReaddEditedCopy(m.Archive(), m.Archive().Tree->Node(node).Path, file.TempPath);
    } else {
      const uint32_t folder = m.Resolve(SplitMountPath(file.MountPath).first);
      if (folder == vfs::NotFound) return -ENOENT;
      const std::string target = folder == MountRoot ? "" : m.Archive().Tree->Node(folder).Path;
      outcome = vfs::AddSources(m.Archive(), target, {file.TempPath});
    }
    const int err = OutcomeErrno(m, outcome);
    if (err == 0) file.Dirty = false;
    return err;
  });
}

void AddChangeOperations(fuse_operations& ops) {
  ops.create = Create;
  ops.write = Write;
  ops.flush = Flush;
  ops.truncate = Truncate;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.rename = Rename;
  ops.utimens = SetTimes;
  ops.chmod = SetMode;
  ops.chown = SetOwner;
}

}  // namespace cli
