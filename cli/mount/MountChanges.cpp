// The operations of a read-write mount. Each change is one request of the
// engine inside the mount's change group, run while no other operation
// reads; a file being written is stored when it is closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "MountOperationSupport.h"
#include "corvanta/Names.h"
#include "corvanta/Requests.h"
#include "corvanta/Text.h"

namespace cli {

namespace {

using corvanta::NoEntry;

// The errno for a name that can't be stored, or 0.
int NameErrno(const std::string& name) {
  corvanta::ErrorKind kind = corvanta::ErrorKind::Other;
  if (corvanta::EntryNameRefusal(name, nullptr, &kind).empty()) return 0;
  if (!corvanta::Utf8ToCp1252(name)) return -EILSEQ;
  return kind == corvanta::ErrorKind::NameTooLong ? -ENAMETOOLONG : -EINVAL;
}

// The archive's parent argument for a shown folder.
int32_t ParentArgument(uint32_t folder) { return folder == MountRoot ? -1 : int32_t(folder); }

// The shown folder a node lies in.
uint32_t FolderOf(TMountedArchive& m, uint32_t node) {
  const int32_t parent = m.Archive().Node(node).Parent();
  return parent < 0 ? MountRoot : uint32_t(parent);
}

// The node stored at a mount path, shown or not.
uint32_t StoredAt(TMountedArchive& m, const std::string& mountPath) {
  std::string reason;
  auto stored = corvanta::StoredPathFromTyped(mountPath.substr(1), &reason);
  return stored ? m.Archive().Find(*stored) : NoEntry;
}

// The folder a new entry at path goes into, or an errno (negative, as int64).
int64_t FolderForNew(TMountedArchive& m, const std::string& path) {
  const auto [folderPath, name] = SplitMountPath(path);
  if (const int err = NameErrno(name)) return err;
  const uint32_t folder = m.Resolve(folderPath);
  if (folder == NoEntry) return -ENOENT;
  if (!m.IsFolder(folder)) return -ENOTDIR;
  return folder;
}

void CopyStoredBytes(TMountedArchive& m, uint32_t node, int fd) {
  corvanta::StoredFile& file = m.FileOf(node);
  std::vector<uint8_t> block(1 << 20);
  for (uint64_t at = 0; at < file.Size();) {
    const size_t n = file.Read(at, block.data(), block.size());
    if (n == 0) break;
    for (size_t done = 0; done < n;) {
      const ssize_t w = pwrite(fd, block.data() + done, n - done, off_t(at + done));
      if (w < 0) throw std::system_error(errno, std::generic_category(), "a temporary file");
      done += size_t(w);
    }
    at += n;
  }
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
    if (node == NoEntry && !create) return *err = -ENOENT, nullptr;
    if (node != NoEntry && m.IsFolder(node)) return *err = -EISDIR, nullptr;
    if (node == NoEntry) {
      if (const int64_t folder = FolderForNew(m, path); folder < 0) return *err = int(folder), nullptr;
    }
    file = m.Pending().Begin(path, SplitMountPath(path).second);
    file->New = node == NoEntry;
    if (node == NoEntry) {
      file->Dirty = true;
    } else if (!truncate) {
      if (m.FileOf(node).Size() > PendingInMemoryLimit) m.Pending().MoveToDisk(*file);
      CopyStoredBytes(m, node, file->Fd);
    }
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

// Holds a pending file's Fd where it is, having moved its bytes to disk
// first when they would outgrow memory at size.
std::unique_lock<std::mutex> PlaceFor(TMountedArchive& m, TPendingFile& file, uint64_t size) {
  std::unique_lock placed(file.Moving);
  if (file.TempPath.empty() && size > PendingInMemoryLimit) m.Pending().MoveToDisk(file);
  return placed;
}

int Write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  return Answer([&] {
    TPendingFile& file = *OpenFileOf(fi).Pending;
    auto placed = PlaceFor(Mounted(), file, uint64_t(offset) + size);
    const ssize_t n = pwrite(file.Fd, buf, size, offset);
    if (n < 0) return -errno;
    file.Dirty = true;
    return int(n);
  });
}

int Flush(const char*, fuse_file_info* fi) {
  return fi->fh ? StorePending(Mounted(), *OpenFileOf(fi).Pending) : 0;
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  return Answer([&] {
    TMountedArchive& m = Mounted();
    if (fi && fi->fh) {
      TPendingFile& file = *OpenFileOf(fi).Pending;
      auto placed = PlaceFor(m, file, uint64_t(size));
      if (ftruncate(file.Fd, size) != 0) return -errno;
      file.Dirty = true;
      return 0;
    }
    int err = 0;
    auto file = PendingFor(m, path, size == 0, false, &err);
    if (!file) return err;
    if (size != 0) {
      auto placed = PlaceFor(m, *file, uint64_t(size));
      if (ftruncate(file->Fd, size) != 0) err = -errno;
    }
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
    if (m.Resolve(path) != NoEntry) return -EEXIST;
    const int64_t folder = FolderForNew(m, path);
    if (folder < 0) return int(folder);
    const int err = m.Answered(
        corvanta::MakeFolder(m.Archive(), ParentArgument(uint32_t(folder)), SplitMountPath(path).second));
    if (err == 0) m.Entered(StoredAt(m, path));
    return err;
  });
}

// Deletes a shown node; 0 or an errno.
int DeleteShown(TMountedArchive& m, uint32_t node) {
  const uint32_t folder = FolderOf(m, node);
  const int err = m.Answered(corvanta::DeletePaths(m.Archive(), {m.Archive().Node(node).Path()}));
  if (err == 0) m.Left(node, folder);
  return err;
}

int Unlink(const char* path) {
  return Change([&](TMountedArchive& m) {
    const uint32_t node = m.Resolve(path);
    {
      std::lock_guard lock(m.Pending().Mutex());
      if (auto file = m.Pending().Find(path)) {
        file->Unlinked = true;  // still open: what is written goes nowhere
        m.Pending().Forget(file);
        if (node == NoEntry) return 0;
      }
    }
    if (node == NoEntry) return -ENOENT;
    if (m.IsFolder(node)) return -EISDIR;
    return DeleteShown(m, node);
  });
}

bool HasChildren(TMountedArchive& m, uint32_t folder) {
  for (uint32_t child : m.Archive().Node(folder).Children())
    if (child != NoEntry) return true;
  return false;
}

int RemoveDir(const char* path) {
  return Change([&](TMountedArchive& m) {
    const uint32_t node = m.Resolve(path);
    if (node == NoEntry) return -ENOENT;
    if (node == MountRoot) return -EBUSY;
    if (!m.IsFolder(node)) return -ENOTDIR;
    if (HasChildren(m, node)) return -ENOTEMPTY;
    return DeleteShown(m, node);
  });
}

int Rename(const char* from, const char* to, unsigned int flags) {
  return Change([&](TMountedArchive& m) {
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    const uint32_t node = m.Resolve(from);
    if (node == NoEntry) return -ENOENT;
    if (node == MountRoot) return -EBUSY;
    {
      std::lock_guard lock(m.Pending().Mutex());
      if (m.Pending().Find(from) || m.Pending().Find(to)) return -EBUSY;  // still being written
    }
    const uint32_t target = m.Resolve(to);
    if (target != NoEntry && target != node) {
      if (flags & RENAME_NOREPLACE) return -EEXIST;
      if (m.IsFolder(target)) return m.IsFolder(node) ? (HasChildren(m, target) ? -ENOTEMPTY : -EEXIST) : -EISDIR;
      if (m.IsFolder(node)) return -ENOTDIR;
    }
    const int64_t folder = FolderForNew(m, to);
    if (folder < 0) return int(folder);
    const uint32_t targetFolder = target == NoEntry ? MountRoot : FolderOf(m, target);
    const uint32_t oldFolder = FolderOf(m, node);
    const int err = m.Answered(
        corvanta::Move(m.Archive(), {node}, ParentArgument(uint32_t(folder)), SplitMountPath(to).second));
    if (err != 0) return err;
    if (target != NoEntry && target != node) m.Left(target, targetFolder);
    m.Left(node, oldFolder);
    m.Entered(node);  // renaming and moving keep its index
    return 0;
  });
}

// The DOS date of the modification time utimensat asks for; 0 to leave it.
int32_t WantedDate(const struct timespec* times) {
  if (times && times[1].tv_nsec == UTIME_OMIT) return 0;
  const bool now = !times || times[1].tv_nsec == UTIME_NOW;
  return corvanta::DosDateOf(now ? int64_t(std::time(nullptr)) : int64_t(times[1].tv_sec));
}

// The date is stored with the entry; a file being written takes it when it
// is stored. The top folder has no date to keep and takes any.
int SetTimes(const char* path, const struct timespec times[2], fuse_file_info*) {
  return Change([&](TMountedArchive& m) {
    const uint32_t node = m.Resolve(path);
    const bool omitted = times && times[1].tv_nsec == UTIME_OMIT;
    {
      std::lock_guard lock(m.Pending().Mutex());
      if (auto file = m.Pending().Find(path)) {
        if (omitted) return 0;
        if (futimens(file->Fd, times) != 0) return -errno;
        file->Date = WantedDate(times);
        if (file->Dirty || node == NoEntry) return 0;
      }
    }
    if (node == NoEntry) return -ENOENT;
    if (node == MountRoot || omitted) return 0;
    const int32_t date = WantedDate(times);
    if (date == 0) return -EINVAL;  // before 1980 or after 2107: a DOS date can't hold it
    return m.Answered(corvanta::SetDate(m.Archive(), m.Archive().Node(node).Path(), date));
  });
}

// Modes and owners are not stored: a change to what is shown already is
// accepted (cp -a asks for it), any other refused.
int SetMode(const char* path, mode_t mode, fuse_file_info*) {
  return Answer([&] {
    struct stat st;
    if (const int err = StatOf(Mounted(), path, &st)) return err;
    return (mode & 07777) == (st.st_mode & 07777) ? 0 : -EPERM;
  });
}

int SetOwner(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  return Answer([&] {
    struct stat st;
    if (const int err = StatOf(Mounted(), path, &st)) return err;
    const bool sameOwner = uid == uid_t(-1) || uid == st.st_uid;
    const bool sameGroup = gid == gid_t(-1) || gid == st.st_gid;
    return sameOwner && sameGroup ? 0 : -EPERM;
  });
}

// fsync and fsyncdir commit the group: what was changed so far is durable.
int Sync(const char*, int, fuse_file_info* fi) {
  TMountedArchive& m = Mounted();
  if (fi && fi->fh)
    if (const int err = StorePending(m, *OpenFileOf(fi).Pending)) return err;
  return Answer([&] {
    TMountedArchive::TChanging committing(m, TMountedArchive::TChanging::TFor::Commit);
    m.Commit(false);
    return 0;
  });
}

int SyncDir(const char* path, int datasync, fuse_file_info*) { return Sync(path, datasync, nullptr); }

// The bytes of a pending file kept in memory.
std::vector<uint8_t> BytesOf(const TPendingFile& file) {
  std::vector<uint8_t> bytes(size_t(PendingSize(file).value_or(0)));
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = pread(file.Fd, bytes.data() + at, bytes.size() - at, off_t(at));
    if (n < 0) throw std::system_error(errno, std::generic_category(), "a file being written");
    if (n == 0) break;
    at += size_t(n);
  }
  return bytes;
}

// The stored path a pending file goes to.
std::string StoredPathFor(TMountedArchive& m, uint32_t folder, const std::string& name) {
  const std::string stored = corvanta::Utf8ToCp1252(name).value_or(name);
  return folder == MountRoot ? stored : m.Archive().Node(folder).Path() + "\\" + stored;
}

// Stores a pending file's bytes at its path: from memory, or from its
// temporary file on disk; 0 or an errno.
int Store(TMountedArchive& m, TPendingFile& file) {
  const uint32_t node = m.Resolve(file.MountPath);
  if (node != NoEntry && m.IsFolder(node)) return -EISDIR;
  const uint32_t folder = node != NoEntry ? FolderOf(m, node) : m.Resolve(SplitMountPath(file.MountPath).first);
  if (folder == NoEntry) return -ENOENT;
  std::lock_guard placed(file.Moving);
  int err;
  if (file.TempPath.empty())
    err = m.Answered(corvanta::Write(m.Archive(), node != NoEntry ? m.Archive().Node(node).Path()
                                                                  : StoredPathFor(m, folder, file.Name),
                                     BytesOf(file)));
  else if (node != NoEntry)
    err = m.Answered(corvanta::ReplaceFromCopy(m.Archive(), m.Archive().Node(node).Path(), file.TempPath));
  else
    err = m.Answered(corvanta::Add(m.Archive(), folder == MountRoot ? "" : m.Archive().Node(folder).Path(),
                                   {file.TempPath}));
  if (err != 0) return err;
  if (node != NoEntry) m.Left(node, folder);
  const uint32_t stored = StoredAt(m, file.MountPath);
  m.Entered(stored);
  if (file.Date != 0 && stored != NoEntry)
    err = m.Answered(corvanta::SetDate(m.Archive(), m.Archive().Node(stored).Path(), file.Date));
  return err;
}

// A new file whose bytes could not be stored leaves no entry, not even the
// one an earlier close stored.
void RemoveEarlierCopy(TMountedArchive& m, TPendingFile& file) {
  if (!file.New || !file.Stored) return;
  const uint32_t node = m.Resolve(file.MountPath);
  if (node != NoEntry && !m.IsFolder(node) && DeleteShown(m, node) == 0) file.Stored = false;
}

}  // namespace

int OpenForWriting(TMountedArchive& m, const std::string& path, fuse_file_info* fi) {
  return OpenPending(m, path, fi, false);
}

int StorePending(TMountedArchive& m, TPendingFile& file) {
  return Answer([&] {
    TMountedArchive::TChanging changing(m);
    std::lock_guard lock(m.Pending().Mutex());
    if (!file.Dirty || file.Unlinked) return 0;
    const int err = Store(m, file);
    if (err == 0) {
      file.Dirty = false;
      file.Stored = true;
    } else {
      RemoveEarlierCopy(m, file);
    }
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
  ops.fsync = Sync;
  ops.fsyncdir = SyncDir;
}

}  // namespace cli
