#include "MountOperations.h"
#include "MountOperationSupport.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "MountArchive.h"
#include "MountPrefetch.h"
#include "corvanta/Names.h"
#include "corvanta/Text.h"

namespace cli {

std::pair<std::string, std::string> SplitMountPath(const std::string& mountPath) {
  const size_t slash = mountPath.rfind('/');
  if (slash == std::string::npos) return {"/", mountPath};
  return {slash == 0 ? "/" : mountPath.substr(0, slash), mountPath.substr(slash + 1)};
}

void FillStat(TMountedArchive& m, uint32_t node, struct stat* st) {
  static const uid_t owner = getuid();
  static const gid_t group = getgid();
  std::memset(st, 0, sizeof *st);
  st->st_uid = owner;
  st->st_gid = group;
  const mode_t write = m.ReadWrite() ? 0200 : 0;
  if (m.IsFolder(node)) {
    st->st_mode = S_IFDIR | 0555 | write;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | 0444 | write;
    st->st_nlink = 1;
  }
  if (node == MountRoot) {
    st->st_mtim = st->st_ctim = st->st_atim = m.MountedAt();
    return;
  }
  const corvanta::Entry e = m.Archive().Node(node);
  if (!m.IsFolder(node)) st->st_size = off_t(e.Size());
  st->st_blocks = (st->st_size + 511) / 512;
  st->st_mtim.tv_sec = st->st_ctim.tv_sec = st->st_atim.tv_sec = time_t(corvanta::TimeOfDosDate(e.DosDate()));
  st->st_mtim.tv_nsec = st->st_ctim.tv_nsec = st->st_atim.tv_nsec = m.OutsideChanges();
}

void FillPendingStat(TMountedArchive& m, const TPendingFile& file, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_mode = S_IFREG | 0644;
  st->st_nlink = 1;
  (void)m;
  struct stat temp;
  if (fstat(file.Fd, &temp) == 0) {
    st->st_size = temp.st_size;
    st->st_blocks = temp.st_blocks;
    st->st_mtim = st->st_ctim = st->st_atim = temp.st_mtim;
  }
}

int StatOf(TMountedArchive& m, const std::string& path, struct stat* st) {
  TMountedArchive::TReading reading(m);
  if (m.ReadWrite()) {
    std::lock_guard lock(m.Pending().Mutex());
    if (auto pending = m.Pending().Find(path)) {
      FillPendingStat(m, *pending, st);
      return 0;
    }
  }
  const uint32_t node = m.Resolve(path);
  if (node == corvanta::NoEntry) return -ENOENT;
  FillStat(m, node, st);
  return 0;
}

namespace {

// Without a handle of its own the kernel sends no open and no release: one
// round trip less a file. Read-only mounts only, as a write then needs one.
bool gNoOpen = false;

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
  gNoOpen = !Mounted().ReadWrite() && (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT);
  // Every part of a listing comes with attributes, not only the first: cp -r
  // lists a whole folder before it opens anything in it.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // Another program may change the archive: what the kernel keeps goes stale soon.
  cfg->entry_timeout = 1;
  cfg->attr_timeout = 1;
  cfg->negative_timeout = 1;
  // Unlinking an open file unlinks it: it isn't renamed to a hidden name.
  cfg->hard_remove = 1;
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  return Answer([&] { return StatOf(Mounted(), path, st); });
}

// Each entry carries its attributes and its offset: with offsets the library
// gives the kernel the entries' node numbers, so cp -r and ls -l look nothing
// up afterwards. Entry i of the listing is at offset i + 1.
int ReadDir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info*,
            fuse_readdir_flags) {
  return Answer([&] {
    TMountedArchive& m = Mounted();
    TMountedArchive::TReading reading(m);
    const uint32_t folder = m.Resolve(path);
    if (folder == corvanta::NoEntry) return -ENOENT;
    if (!m.IsFolder(folder)) return -ENOTDIR;
    if (offset == 0 && m.Prefetch()) m.Prefetch()->Listed(path);
    off_t at = 0;
    // False once the reply is full.
    auto fill = [&](const char* name, const struct stat* st) {
      if (at++ < offset) return true;
      return filler(buf, name, st, at, st ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags(0)) == 0;
    };
    if (!fill(".", nullptr) || !fill("..", nullptr)) return 0;
    struct stat st;
    const std::vector<uint32_t>& children = m.ShownChildren(folder);
    if (offset > 2 && size_t(offset - 2) <= children.size()) at = offset;  // skips what was sent
    for (size_t i = size_t(at - 2); i < children.size(); ++i) {
      FillStat(m, children[i], &st);
      const std::string name = corvanta::Cp1252ToUtf8(m.Archive().Node(children[i]).Name());
      if (!fill(name.c_str(), &st)) return 0;
    }
    if (!m.ReadWrite()) return 0;
    // New files not stored yet.
    std::lock_guard lock(m.Pending().Mutex());
    for (const auto& [name, file] : m.Pending().In(path)) {
      if (m.Resolve(file->MountPath) != corvanta::NoEntry) continue;
      FillPendingStat(m, *file, &st);
      if (!fill(name.c_str(), &st)) break;
    }
    return 0;
  });
}

int Open(const char* path, fuse_file_info* fi) {
  return Answer([&] {
    TMountedArchive& m = Mounted();
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC)) {
      if (!m.ReadWrite()) return -EROFS;
      return OpenForWriting(m, path, fi);
    }
    if (gNoOpen) return -ENOSYS;
    TMountedArchive::TReading reading(m);
    if (m.ReadWrite()) {
      std::lock_guard lock(m.Pending().Mutex());
      if (auto pending = m.Pending().Find(path)) {
        ++pending->Handles;
        auto file = std::make_unique<TOpenFile>();
        file->Pending = std::move(pending);
        fi->fh = reinterpret_cast<uint64_t>(file.release());
        return 0;
      }
    }
    const uint32_t node = m.Resolve(path);
    if (node == corvanta::NoEntry) return -ENOENT;
    if (m.IsFolder(node)) return -EISDIR;
    fi->fh = 0;  // read by path
    return 0;
  });
}

int Read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  return Answer([&] {
    if (fi && fi->fh) {
      TPendingFile& file = *OpenFileOf(fi).Pending;
      const ssize_t n = pread(file.Fd, buf, size, offset);
      return n < 0 ? -errno : int(n);
    }
    TMountedArchive& m = Mounted();
    TMountedArchive::TReading reading(m);
    const uint32_t node = m.Resolve(path);
    if (node == corvanta::NoEntry) return -ENOENT;
    if (m.IsFolder(node)) return -EISDIR;
    return int(m.FileOf(node).Read(uint64_t(offset), reinterpret_cast<uint8_t*>(buf), size));
  });
}

int Release(const char*, fuse_file_info* fi) {
  if (!fi->fh) return 0;
  std::unique_ptr<TOpenFile> file(&OpenFileOf(fi));
  TMountedArchive& m = Mounted();
  // Flush stored it unless a write came after.
  const int stored = StorePending(m, *file->Pending);
  std::lock_guard lock(m.Pending().Mutex());
  m.Pending().End(file->Pending);
  return stored;
}

int StatFs(const char*, struct statvfs* st) {
  return Answer([&] {
    TMountedArchive& m = Mounted();
    TMountedArchive::TReading reading(m);
    const corvanta::Geometry g = corvanta::GeometryOf(m.Archive());
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = g.ClusterSize;
    st->f_blocks = g.Clusters;
    st->f_bfree = st->f_bavail = g.FreeClusters;
    st->f_namemax = corvanta::MaxNameLength;
    return 0;
  });
}

}  // namespace

fuse_operations MountOperations(bool readWrite) {
  fuse_operations ops{};
  if (readWrite) AddChangeOperations(ops);
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.statfs = StatFs;
  return ops;
}

}  // namespace cli
