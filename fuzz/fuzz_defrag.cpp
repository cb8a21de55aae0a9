// Defragments arbitrary archives that open as sound and checks the result:
// every stored file reads back as before, the archive reopens without
// damage, and no entry is left fragmented. A refused defragmentation must
// leave the file's bytes untouched.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Defragment.h"
#include "HashFile.h"
#include "SpaceMap.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace {

struct TScratch {
  TScratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-defrag-XXXXXX.vfs").string();
    int fd = mkstemps(tmpl.data(), 4);
    if (fd < 0) {
      std::perror("mkstemps");
      std::abort();
    }
    close(fd);
    Path = tmpl;
    HashList = vfs::HashFileNameOf(Path);
  }
  ~TScratch() {
    unlink(Path.c_str());
    unlink(HashList.c_str());
  }
  std::string Path, HashList;
};

std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each live node's path and, for plain files, its contents or a mark that
// it can't be read.
struct TSnapshot {
  std::vector<std::string> Paths;
  std::vector<std::vector<uint8_t>> Contents;
  std::vector<bool> Readable;
};

TSnapshot Take(vfs::TVFSFile& a) {
  TSnapshot s;
  for (uint32_t i = 0; i < a.Tree->Count(); ++i) {
    const vfs::TTreeFileInfo& node = a.Tree->Node(i);
    if (!node.IsLive()) continue;
    s.Paths.push_back(node.Path);
    std::vector<uint8_t> bytes;
    bool ok = true;
    // A node marked both file and directory reads its directory data, which
    // defragmentation rewrites as its children move: only plain files count.
    if (vfs::HasAttr(node.Entry->Attribs, vfs::vfaFile) &&
        !vfs::HasAttr(node.Entry->Attribs, vfs::vfaDirectory)) {
      try {
        a.ReadFileContents(i, [&](const uint8_t* d, size_t n) { bytes.insert(bytes.end(), d, d + n); });
      } catch (const vfs::EVFSError&) {
        ok = false;
        bytes.clear();
      }
    }
    s.Contents.push_back(std::move(bytes));
    s.Readable.push_back(ok);
  }
  return s;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_defrag: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TScratch scratch;
  {
    std::ofstream out(scratch.Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  unlink(scratch.HashList.c_str());

  TSnapshot before;
  {
    vfs::TVFSFile a;
    try {
      a.Open(scratch.Path, true);
    } catch (const vfs::EVFSError&) {
      return 0;
    }
    if (a.IsReadOnly()) return 0;  // damaged: nothing may change it
    before = Take(a);
    try {
      vfs::DefragmentArchive(a, [] { return false; }, {});
    } catch (const vfs::EVFSError&) {
      a.Close();
      std::vector<uint8_t> now = Slurp(scratch.Path);
      if (now.size() != size || (size && std::memcmp(now.data(), data, size) != 0))
        Fail("a refused defragmentation changed the archive");
      return 0;
    }
    a.WriteHeader(false);
  }

  vfs::TVFSFile b;
  try {
    b.Open(scratch.Path, true, {}, vfs::TAccess::ReadOnly);
  } catch (const vfs::EVFSError&) {
    Fail("the defragmented archive no longer opens");
  }
  if (!b.Damage().empty()) Fail("the defragmented archive is damaged");
  TSnapshot after = Take(b);
  if (after.Paths != before.Paths) Fail("the entries changed");
  for (size_t k = 0; k < before.Paths.size(); ++k) {
    if (before.Readable[k] && (!after.Readable[k] || after.Contents[k] != before.Contents[k]))
      Fail("a stored file reads back different");
  }
  if (vfs::WorkOutSpaceFigures(b).FragFiles != 0) Fail("an entry is still fragmented");
  return 0;
}
