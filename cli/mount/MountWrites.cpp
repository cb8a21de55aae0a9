#include "MountWrites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Codepage1252.h"

namespace cli {

namespace {

std::string Folded(const std::string& mountPath) { return vfs::AsciiLower(mountPath); }

std::string FolderOfMountPath(const std::string& mountPath) {
  const size_t slash = mountPath.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : mountPath.substr(0, slash);
}

}  // namespace

TPendingFiles::TPendingFiles() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvanta-mount-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("can't make a temporary folder for files being written");
  root_ = pattern;
}

TPendingFiles::~TPendingFiles() {
  for (auto& [key, file] : files_)
    if (file->Fd >= 0) close(file->Fd);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::shared_ptr<TPendingFile> TPendingFiles::Find(const std::string& mountPath) {
  auto it = files_.find(Folded(mountPath));
  return it == files_.end() ? nullptr : it->second;
}

std::shared_ptr<TPendingFile> TPendingFiles::Begin(const std::string& mountPath, const std::string& name) {
  auto file = std::make_shared<TPendingFile>();
  const std::string folder = root_ + "/" + std::to_string(++counter_);
  if (mkdir(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), folder);
  file->MountPath = mountPath;
  file->TempPath = folder + "/" + name;
  file->Fd = open(file->TempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file->Fd < 0) throw std::system_error(errno, std::generic_category(), file->TempPath);
  file->Handles = 1;
  files_[Folded(mountPath)] = file;
  return file;
}

void TPendingFiles::Forget(const std::shared_ptr<TPendingFile>& file) {
  auto it = files_.find(Folded(file->MountPath));
  if (it != files_.end() && it->second == file) files_.erase(it);
}

void TPendingFiles::End(const std::shared_ptr<TPendingFile>& file) {
  if (--file->Handles > 0) return;
  Forget(file);
  if (file->Fd >= 0) close(file->Fd);
  file->Fd = -1;
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(file->TempPath).parent_path(), ignored);
}

std::map<std::string, std::shared_ptr<TPendingFile>> TPendingFiles::In(const std::string& folderPath) {
  std::map<std::string, std::shared_ptr<TPendingFile>> out;
  for (auto& [key, file] : files_)
    if (Folded(FolderOfMountPath(file->MountPath)) == Folded(folderPath))
      out[file->MountPath.substr(file->MountPath.rfind('/') + 1)] = file;
  return out;
}

std::optional<uint64_t> PendingSize(const TPendingFile& file) {
  struct stat st;
  if (fstat(file.Fd, &st) != 0) return std::nullopt;
  return uint64_t(st.st_size);
}

}  // namespace cli
