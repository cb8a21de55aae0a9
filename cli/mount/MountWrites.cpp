/*
 * Keeps the bytes of each file being written through a mount behind a descriptor of its own, found
 * by folded path. Begin() starts a file in memory, MoveToDisk() swaps the storage under the same
 * descriptor number, and End() lets go of everything with the last handle. The constructor first
 * clears what dead mounts left, then makes and locks its own folder; that lock is how another
 * mount tells a living folder from an abandoned one. No method here takes Mutex(): guarding the
 * map and the handle counts is left to the caller.
 */
#include "MountWrites.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace cli {

namespace {

constexpr const char* kFolderPrefix = "corvanta-mount-";
constexpr const char* kLockName = "/.lock";
// A folder without a lock this old is no mount's that is still starting.
constexpr time_t kUnlockedAge = 60;

std::string TemporaryParent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// The folder's lock, taken; -1 when it is missing or held by a running mount.
int TakeLock(const std::string& folder, bool create) {
  const int fd = open((folder + kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return -1;
  // The kernel drops this lock once its descriptor is closed, even when the process is killed, so
  // a lock that can be taken means its mount is gone.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void TidyFolder(const std::string& folder) {
  struct stat st, lock;
  // lstat() doesn't follow links, so a link with a fitting name is passed over, as is another
  // user's folder.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return;
  if (lstat((folder + kLockName).c_str(), &lock) != 0) {
    if (time(nullptr) - st.st_mtime >= kUnlockedAge) rmdir(folder.c_str());  // only when empty
    return;
  }
  const int fd = TakeLock(folder, false);
  if (fd < 0) return;  // its mount still runs
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  close(fd);
}

std::string FolderOfMountPath(const std::string& mountPath) {
  const size_t slash = mountPath.rfind('/');
  // "/a/b.txt" gives "/a"; "/b.txt" has its only slash at 0 and gives "/", not an empty string.
  return slash == 0 || slash == std::string::npos ? "/" : mountPath.substr(0, slash);
}

}  // namespace

std::string FoldedMountPath(std::string mountPath) {
  for (char& c : mountPath)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return mountPath;
}

void TidyAbandonedMountFolders(const std::string& parent) {
  DIR* dir = opendir(parent.c_str());
  if (!dir) return;
  // The names are gathered first, so that nothing is removed while readdir() still walks the
  // parent.
  std::vector<std::string> folders;
  while (dirent* d = readdir(dir))
    if (std::string(d->d_name).rfind(kFolderPrefix, 0) == 0) folders.push_back(parent + "/" + d->d_name);
  closedir(dir);
  for (const std::string& folder : folders) TidyFolder(folder);
}

TPendingFiles::TPendingFiles() {
  const std::string parent = TemporaryParent();
  TidyAbandonedMountFolders(parent);
  std::string pattern = parent + "/" + kFolderPrefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("can't make a temporary folder for files being written");
  root_ = pattern;
  lock_ = TakeLock(root_, true);
  if (lock_ < 0) {
    // The destructor doesn't run when a constructor throws, so the folder has to go here.
    rmdir(root_.c_str());
    throw std::runtime_error("can't lock the temporary folder " + root_);
  }
}

TPendingFiles::~TPendingFiles() {
  for (auto& [key, file] : files_)
    if (file->Fd >= 0) close(file->Fd);
  std::error_code ignored;
  // The lock is still held here, so another mount's tidying can't take it and remove the same
  // folder at once.
  std::filesystem::remove_all(root_, ignored);
  close(lock_);
}

std::shared_ptr<TPendingFile> TPendingFiles::Find(const std::string& mountPath) {
  auto it = files_.find(FoldedMountPath(mountPath));
  return it == files_.end() ? nullptr : it->second;
}

std::shared_ptr<TPendingFile> TPendingFiles::Begin(const std::string& mountPath, const std::string& name) {
  auto file = std::make_shared<TPendingFile>();
  file->MountPath = mountPath;
  file->Name = name;
  file->Fd = memfd_create("corvanta-mount", MFD_CLOEXEC);
  if (file->Fd < 0) throw std::system_error(errno, std::generic_category(), "a file being written");
  file->Handles = 1;
  // An older file at this path loses only its map entry; whoever holds its shared_ptr keeps it
  // alive.
  files_[FoldedMountPath(mountPath)] = file;
  return file;
}

void TPendingFiles::MoveToDisk(TPendingFile& file) {
  if (!file.TempPath.empty()) return;
  // A numbered folder for each file lets two files with the same last name both keep it on disk.
  const std::string folder = root_ + "/" + std::to_string(++counter_);
  if (mkdir(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), folder);
  const std::string path = folder + "/" + file.Name;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  std::vector<uint8_t> block(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t n = pread(file.Fd, block.data(), block.size(), at);
    if (n <= 0 || pwrite(fd, block.data(), size_t(n), at) != n) {
      // A read of 0 bytes is the end; a short or failed write is reported as a full disk. Until
      // the copy is complete, Fd and TempPath stay as they were, so after a throw the file still
      // lives in memory.
      const int err = n < 0 ? errno : n == 0 ? 0 : ENOSPC;
      if (err == 0) break;
      close(fd);
      std::filesystem::remove_all(folder);
      throw std::system_error(err, std::generic_category(), path);
    }
    at += n;
  }
  dup2(fd, file.Fd);  // the same number, now the file on disk
  close(fd);
  file.TempPath = path;
}

void TPendingFiles::Forget(const std::shared_ptr<TPendingFile>& file) {
  auto it = files_.find(FoldedMountPath(file->MountPath));
  // After an unlink, a new file may have begun at the same path; comparing the pointers keeps the
  // old file's last End() from dropping the new one's entry.
  if (it != files_.end() && it->second == file) files_.erase(it);
}

void TPendingFiles::End(const std::shared_ptr<TPendingFile>& file) {
  if (--file->Handles > 0) return;
  Forget(file);
  if (file->Fd >= 0) close(file->Fd);
  file->Fd = -1;
  if (file->TempPath.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(file->TempPath).parent_path(), ignored);
}

std::map<std::string, std::shared_ptr<TPendingFile>> TPendingFiles::In(const std::string& folderPath) {
  std::map<std::string, std::shared_ptr<TPendingFile>> out;
  for (auto& [key, file] : files_)
    if (FoldedMountPath(FolderOfMountPath(file->MountPath)) == FoldedMountPath(folderPath))
      out[file->MountPath.substr(file->MountPath.rfind('/') + 1)] = file;
  return out;
}

std::optional<uint64_t> PendingSize(const TPendingFile& file) {
  struct stat st;
  if (fstat(file.Fd, &st) != 0) return std::nullopt;
  return uint64_t(st.st_size);
}

}  // namespace cli
