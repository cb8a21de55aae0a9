// Feeds arbitrary bytes to the archive reader as a .vfs file: open, tree
// building, reading and decoding every stored file within the length it
// records, the report figures, and the full check.
// Refusing an input with EVFSError is fine; anything else that escapes, and
// every sanitizer finding, is a bug.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "ArchiveCheck.h"
#include "InfoReport.h"
#include "SafePath.h"
#include "SpaceMap.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace {

// Reading hands out at most this much at once (raw files are copied in
// blocks of 1 MiB, decoded pieces in blocks of at most 256 KiB).
constexpr size_t kLargestBlock = 1u << 20;

// One scratch file per process, rewritten for every input.
class TScratchFile {
 public:
  TScratchFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-archive-XXXXXX.vfs").string();
    fd_ = mkstemps(tmpl.data(), 4);
    if (fd_ < 0) {
      std::perror("mkstemps");
      std::abort();
    }
    path_ = tmpl;
  }
  ~TScratchFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  void Store(const uint8_t* data, size_t size) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd_, data + done, size - done, off_t(done));
      if (n <= 0) std::abort();
      done += size_t(n);
    }
  }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Extraction writes below DEST/<host path>: the path must stay below DEST.
void RequireContained(const std::string& archivePath) {
  std::string reason;
  auto host = vfs::HostRelativePath(archivePath, &reason);
  if (!host) {
    if (reason.empty()) std::abort();  // a refusal always says why
    return;
  }
  if (host->empty() || host->front() == '/' || host->find('\0') != std::string::npos) std::abort();
  size_t begin = 0;
  for (;;) {
    size_t end = host->find('/', begin);
    std::string name = host->substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (name.empty() || name == "." || name == "..") std::abort();
    if (end == std::string::npos) break;
    begin = end + 1;
  }
}

// A stored file never gives more than it records: UnCompSize when it is
// compressed, Size when stored raw, and never in one block so big that a
// hostile piece could have made a huge buffer.
void ReadWithinBound(vfs::TVFSFile& a, uint32_t node, uint64_t& total) {
  const vfs::TVFSEntry& e = *a.Tree->Node(node).Entry;
  const uint64_t bound = vfs::HasAttr(e.Attribs, vfs::vfaCompressed) ? e.UnCompSize : e.Size;
  uint64_t produced = 0;
  try {
    a.ReadFileContents(node, [&](const uint8_t* data, size_t count) {
      if (count > kLargestBlock) std::abort();
      produced += count;
      if (produced > bound) std::abort();
      // Touch the bytes so the sanitizers see every one handed out.
      if (count) total += data[0] + data[count - 1];
    });
  } catch (const vfs::EVFSError&) {
    return;
  }
  if (produced != bound) std::abort();  // a short file is damage, not success
}

void Exercise(const std::string& path) {
  vfs::TVFSFile a;
  try {
    a.Open(path, true, {}, vfs::TAccess::ReadOnly);
  } catch (const vfs::EVFSError&) {
    return;
  }

  uint64_t total = 0;
  for (uint32_t i = 0; i < a.Tree->Count(); ++i) {
    const vfs::TTreeFileInfo& node = a.Tree->Node(i);
    if (!node.IsLive()) continue;
    (void)a.Tree->FindPath(node.Path);
    RequireContained(node.Path);
    if (!vfs::HasAttr(node.Entry->Attribs, vfs::vfaFile)) continue;
    ReadWithinBound(a, i, total);
  }

  vfs::TSpaceFigures figures = vfs::WorkOutSpaceFigures(a);
  for (size_t c = 0; c < figures.Columns.size(); ++c) (void)figures.ColourOf(c);
  (void)vfs::SpaceUsedText(a, figures);
  (void)vfs::SpaceUnusedText(a, figures);
  (void)vfs::SpaceHintText(figures);
  auto lines = vfs::ArchiveInfoLines(a, figures);
  for (const auto& l : lines) total += l.size();
  a.Close();

  try {
    vfs::TCheckResult check = vfs::CheckArchive(path);
    total += check.Findings.size() + check.Notes.size();
  } catch (const vfs::EVFSError&) {
  }
  if (total == 0xFFFFFFFFFFFFFFFFull) std::abort();  // keeps total alive
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TScratchFile scratch;
  scratch.Store(data, size);
  Exercise(scratch.Path());
  return 0;
}
