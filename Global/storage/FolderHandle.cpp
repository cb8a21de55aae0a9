#include "FolderHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "VfsErrors.h"

namespace vfs {

std::string TFolderHandle::PathOf(const std::string& name) const {
  if (path_.empty() || path_.back() == '/') return path_ + name;
  return path_ + "/" + name;
}

namespace {

// A file this process created below a held folder, kept by its descriptor.
class TDescriptorFile final : public TFileHandle {
 public:
  TDescriptorFile(std::string path, int fd) : TFileHandle(std::move(path)), fd_(fd) {}
  ~TDescriptorFile() override { ::close(fd_); }

  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    return Transfer("read", count, [&](size_t done) {
      return ::pread(fd_, static_cast<uint8_t*>(buffer) + done, count - done, off_t(offset + done));
    });
  }
  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    size_t done = Transfer("write", count, [&](size_t from) {
      return ::pwrite(fd_, static_cast<const uint8_t*>(buffer) + from, count - from,
                      off_t(offset + from));
    });
    if (done < count) throw EVFSIoError("Can't write " + Path() + ": short write");
  }
  uint64_t Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw EVFSIoError("Can't stat " + Path() + ": " + ErrnoText(errno), errno);
    return uint64_t(st.st_size);
  }
  // Extracted files grow by plain writes: nothing to reserve ahead.
  void Reserve(uint64_t) override {}
  void Sync() override {
    if (::fdatasync(fd_) != 0) throw EVFSIoError("Can't sync " + Path() + ": " + ErrnoText(errno), errno);
  }

 private:
  // Repeats step(done) until count bytes moved or it reports the end (0).
  template <typename TStep>
  size_t Transfer(const char* what, size_t count, TStep step) {
    size_t done = 0;
    while (done < count) {
      ssize_t n = step(done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EVFSIoError(std::string("Can't ") + what + " " + Path() + ": " + ErrnoText(errno), errno);
      if (n == 0) break;
      done += size_t(n);
    }
    return done;
  }
  int fd_;
};

class TDescriptorFolder final : public TFolderHandle {
 public:
  // Files are handed out through filesThrough's Open when it is set, so a
  // file system that wraps Open (tests that count or fail writes) sees
  // them; otherwise the descriptor that created the file is kept.
  TDescriptorFolder(std::string path, int fd, TFileSystem* filesThrough)
      : TFolderHandle(std::move(path)), fd_(fd), filesThrough_(filesThrough) {}
  ~TDescriptorFolder() override { ::close(fd_); }

  std::unique_ptr<TFolderHandle> Folder(const std::string& name) override {
    // Made when missing; a second try covers a folder made by a parallel
    // extraction in between.
    for (int attempt = 0; attempt < 2; ++attempt) {
      int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) return std::make_unique<TDescriptorFolder>(PathOf(name), fd, filesThrough_);
      if (errno != ENOENT) RefuseFolder(name, errno);
      if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST)
        throw EVFSIoError("Can't create the folder " + PathOf(name) + ": " + ErrnoText(errno), errno);
    }
    throw EVFSIoError("Can't open the folder " + PathOf(name) + ": it keeps disappearing");
  }

  std::unique_ptr<TFileHandle> NewTempFile(std::string* name) override {
    // O_EXCL with O_NOFOLLOW: whatever stands at the name, a link planted
    // there included, makes the open fail instead of being followed.
    for (int attempt = 0; attempt < 4; ++attempt) {
      *name = TempName();
      int fd = ::openat(fd_, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) throw EVFSIoError("Can't create a file in " + Path() + ": " + ErrnoText(errno), errno);
      if (!filesThrough_) return std::make_unique<TDescriptorFile>(PathOf(*name), fd);
      ::close(fd);
      return filesThrough_->Open(PathOf(*name), TOpenMode::ReadWrite);
    }
    throw EVFSError("Can't create a file in " + Path() + ": every name tried was taken");
  }

  void Rename(const std::string& from, const std::string& to) override {
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0) return;
    int err = errno;
    if (Standing(to) == TStanding::Folder)
      throw EVFSError(PathOf(to) + " is a folder, so no file can be written there");
    throw EVFSIoError("Can't write " + PathOf(to) + ": " + ErrnoText(err), err);
  }

  bool RemoveFile(const std::string& name) override {
    return ::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT;
  }

 private:
  enum class TStanding { Nothing, Link, Folder, Other };

  TStanding Standing(const std::string& name) const {
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return TStanding::Nothing;
    if (S_ISLNK(st.st_mode)) return TStanding::Link;
    if (S_ISDIR(st.st_mode)) return TStanding::Folder;
    return TStanding::Other;
  }

  [[noreturn]] void RefuseFolder(const std::string& name, int err) const {
    switch (Standing(name)) {
      case TStanding::Link:
        throw EVFSError(PathOf(name) + " is a link; links in the destination are not followed");
      case TStanding::Other:
        throw EVFSError(PathOf(name) + " is not a folder");
      default:
        throw EVFSIoError("Can't open the folder " + PathOf(name) + ": " + ErrnoText(err), err);
    }
  }

  int fd_;
  TFileSystem* filesThrough_;
};

}  // namespace

std::unique_ptr<TFolderHandle> TFileSystem::OpenFolder(const std::string& path) {
  // The destination itself is the user's choice: links on its own path are
  // followed. Only what lies below it is reached without following.
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EVFSIoError("Can't use " + path + " as a folder: " + ErrnoText(errno), errno);
  return std::make_unique<TDescriptorFolder>(path, fd, this == &HostFileSystem() ? nullptr : this);
}

}  // namespace vfs
