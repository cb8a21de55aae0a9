// The POSIX file backend: positioned reads and writes, OFD locks, fdatasync.
#include "FileInterface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "VfsErrors.h"

namespace vfs {

namespace {

// Implements file access on POSIX descriptors. HostFileSystem hands out a single file system
// object, whose Open turns a path into a handle that owns its descriptor until destroyed; reads,
// writes, locks and stamps then go through that descriptor. Failed I/O is thrown as EVFSIoError,
// while a refused lock or a path that can't be examined comes back as a return value. Stamps taken
// by handle and by path share one conversion, so they can be compared.
TFileStamp StampFromStat(const struct stat& st) {
  return {uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

class TPosixFile final : public TFileHandle {
 public:
  TPosixFile(std::string path, int fd) : TFileHandle(std::move(path)), fd_(fd) {}
  ~TPosixFile() override { ::close(fd_); }

  // Returns fewer than count bytes only at the end of the file: asking for 100 at offset 50 of a
  // 120-byte file gets 70, then 0, and returns 70.
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
      ssize_t n = ::pread(fd_, out + done, count - done, off_t(offset + done));
      if (n < 0) {
        // A signal arrived before anything moved; done is unchanged, so the same range is tried
        // again.
        if (errno == EINTR) continue;
        throw EVFSIoError("Can't read " + Path() + ": " + ErrnoText(errno), errno);
      }
      if (n == 0) break;
      done += size_t(n);
    }
    return done;
  }

  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    size_t done = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (done < count) {
      ssize_t n = ::pwrite(fd_, in + done, count - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw EVFSIoError("Can't write " + Path() + ": " + ErrnoText(errno), errno);
      }
      // Without this throw a write that moves nothing would loop forever, as done wouldn't
      // advance.
      if (n == 0) throw EVFSIoError("Can't write " + Path() + ": short write");
      done += size_t(n);
    }
  }

  uint64_t Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw EVFSIoError("Can't stat " + Path() + ": " + ErrnoText(errno), errno);
    return uint64_t(st.st_size);
  }

  void Reserve(uint64_t end) override {
#ifdef FALLOC_FL_KEEP_SIZE
    // Only what lies past both the end and the last reservation: asking
    // again for blocks held already costs the file system a walk of them.
    if (end <= reserved_) return;
    uint64_t from = std::max(Size(), reserved_);
    if (end <= from) return;
    // In steps, so a file growing a cluster at a time isn't one call each.
    constexpr uint64_t kStep = 256 * 1024;
    // With 300000 bytes in the file and none reserved, an end of 300001 becomes 524288, so 224288
    // bytes are asked for and later calls up to 524288 return early.
    end = (end + kStep - 1) / kStep * kStep;
    // KEEP_SIZE leaves the file's length alone, so Size() never counts reserved space as data.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, off_t(from), off_t(end - from)) != 0) {
      if (errno == ENOSPC || errno == EDQUOT)
        throw EVFSIoError("Not enough disk space for " + Path() + ": " + ErrnoText(errno), errno);
      // Unsupported by the file system: writes will find out.
    }
    // Also set when the file system can't reserve, so the failing call isn't repeated for every
    // small growth.
    reserved_ = end;
#else
    (void)end;
#endif
  }

  void Sync() override {
    if (!SyncEnabled()) return;
    if (::fdatasync(fd_) != 0 && errno != EINVAL)
      throw EVFSIoError("Can't make " + Path() + " durable: " + ErrnoText(errno), errno);
  }

  void Truncate(uint64_t length) override {
    if (::ftruncate(fd_, off_t(length)) != 0)
      throw EVFSIoError("Can't set the length of " + Path() + ": " + ErrnoText(errno), errno);
    // Cutting the file frees the blocks past length, reserved ones included; lowering the mark
    // makes the next Reserve ask for them again.
    reserved_ = std::min(reserved_, length);
  }

  bool TryLock(TLockKind kind) override {
    // Zeroed start and length cover the whole file however far it grows, and OFD locks need l_pid
    // to be 0.
    struct flock fl {};
    fl.l_type = kind == TLockKind::Exclusive ? F_WRLCK : kind == TLockKind::Shared ? F_RDLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    for (;;) {
      // The lock belongs to this open file, not to the process, so two handles in one process
      // exclude each other too. A granted request replaces the lock held before.
      if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EACCES) return false;
      // A file system without locks (some network mounts) can't be shared safely,
      // but refusing every change there would be worse.
      if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return true;
      throw EVFSIoError("Can't lock " + Path() + ": " + ErrnoText(errno), errno);
    }
  }

  TFileStamp Stamp() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw EVFSIoError("Can't stat " + Path() + ": " + ErrnoText(errno), errno);
    return StampFromStat(st);
  }

 private:
  int fd_;
  uint64_t reserved_ = 0;  // blocks are held up to here
};

class TPosixFileSystem final : public TFileSystem {
 public:
  std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) override {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int flags = O_CLOEXEC;
    switch (mode) {
      case TOpenMode::ReadOnly: flags |= O_RDONLY | O_NONBLOCK; break;
      case TOpenMode::ReadWrite: flags |= O_RDWR | O_NONBLOCK; break;
      case TOpenMode::CreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) throw EVFSIoError("Can't open " + path + ": " + ErrnoText(errno), errno);
    struct stat st {};
    // A folder opens without error when only reading is asked for, so it has to be caught here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw EVFSIoError("Can't open " + path + ": it is a folder", EISDIR);
    }
    // Only the open itself had to avoid waiting; later reads should block as usual.
    if (flags & O_NONBLOCK) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<TPosixFile>(path, fd);
  }

  bool Remove(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return true;
    // A file that was already missing counts as removed.
    return errno == ENOENT;
  }

  void Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0)
      throw EVFSIoError("Can't rename " + from + " to " + to + ": " + ErrnoText(errno), errno);
  }

  // Handles open on the replaced file keep its old contents.
  bool RenamesOverOpenFiles() override { return true; }

  void SyncFolder(const std::string& folder) override {
    if (!SyncEnabled()) return;
    // An empty folder means the current one.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EVFSIoError("Can't open the folder " + folder + ": " + ErrnoText(errno), errno);
    int rc = ::fsync(fd);
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL)
      throw EVFSIoError("Can't make the folder " + folder + " durable: " + ErrnoText(err), err);
  }

  std::optional<TFileStamp> StampOf(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return StampFromStat(st);
  }

  TDiskKind Kind(const std::string& path) override {
    struct stat st {};
    // stat follows links, so a dangling link counts as Missing.
    if (::stat(path.c_str(), &st) != 0) return TDiskKind::Missing;
    if (S_ISREG(st.st_mode)) return TDiskKind::File;
    if (S_ISDIR(st.st_mode)) return TDiskKind::Directory;
    return TDiskKind::Other;
  }
};

}  // namespace

TFileSystem& HostFileSystem() {
  // OpenFolder compares its own address with this object's to decide whether new files must go
  // through a wrapping file system's Open, so there must be just one.
  static TPosixFileSystem fs;
  return fs;
}

}  // namespace vfs
