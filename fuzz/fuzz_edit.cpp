// Changes arbitrary archives that open as sound: stores one new file at the
// root and one in the first directory, deletes the first root entry, and
// writes the header. The archive must then reopen without damage, with the
// new files reading back and every other plain file unchanged. A refused
// store must change no stored file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Codepage1252.h"
#include "HashFile.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace {

using TBytes = std::vector<uint8_t>;

const char* const kNewName = "fuzz-added.bin";

struct TScratch {
  TScratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-edit-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    Dir = tmpl;
    Archive = (Dir / "a.vfs").string();
    HashList = vfs::HashFileNameOf(Archive);
    Source = (Dir / kNewName).string();
    for (int i = 0; i < 700; ++i) NewBytes.push_back(uint8_t("new file "[i % 9]));
    std::ofstream(Source, std::ios::binary)
        .write(reinterpret_cast<const char*>(NewBytes.data()), std::streamsize(NewBytes.size()));
  }
  ~TScratch() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  std::filesystem::path Dir;
  std::string Archive, HashList, Source;
  TBytes NewBytes;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_edit: %s\n", what);
  std::abort();
}

bool IsPlainFile(const vfs::TVFSEntry& e) {
  return vfs::HasAttr(e.Attribs, vfs::vfaFile) && !vfs::HasAttr(e.Attribs, vfs::vfaDirectory);
}

bool Read(vfs::TVFSFile& a, uint32_t node, TBytes& out) {
  out.clear();
  try {
    a.ReadFileContents(node, [&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
    return true;
  } catch (const vfs::EVFSError&) {
    return false;
  }
}

// Readable plain files by lower-case path; a path may occur more than once.
std::multimap<std::string, TBytes> PlainFiles(vfs::TVFSFile& a) {
  std::multimap<std::string, TBytes> files;
  for (uint32_t i = 0; i < a.Tree->Count(); ++i) {
    const vfs::TTreeFileInfo& n = a.Tree->Node(i);
    if (!n.IsLive() || !IsPlainFile(*n.Entry)) continue;
    TBytes b;
    if (Read(a, i, b)) files.emplace(vfs::AsciiLower(n.Path), std::move(b));
  }
  return files;
}

// Every file of before must still be there with the same bytes.
void RequireKept(const std::multimap<std::string, TBytes>& before,
                 std::multimap<std::string, TBytes> after) {
  for (const auto& [path, bytes] : before) {
    auto [lo, hi] = after.equal_range(path);
    auto it = lo;
    while (it != hi && it->second != bytes) ++it;
    if (it == hi) Fail("a stored file was lost or changed");
    after.erase(it);
  }
}

bool SameNameAsNew(const std::string& path) {
  std::string lower = vfs::AsciiLower(path);
  std::string name = lower.substr(lower.rfind('\\') == std::string::npos ? 0 : lower.rfind('\\') + 1);
  return name == kNewName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TScratch s;
  {
    std::ofstream out(s.Archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  unlink(s.HashList.c_str());

  std::multimap<std::string, TBytes> before;
  std::vector<std::string> added;
  {
    vfs::TVFSFile a;
    try {
      a.Open(s.Archive, true);
    } catch (const vfs::EVFSError&) {
      return 0;
    }
    if (a.IsReadOnly()) return 0;
    before = PlainFiles(a);

    // Entries the delete takes don't have to survive; an archive that
    // already holds the new file's name would make the store a replacement,
    // which this target leaves to the tests.
    uint32_t firstDir = vfs::NotFound, firstRoot = vfs::NotFound;
    for (uint32_t i = 0; i < a.Tree->Count(); ++i) {
      const vfs::TTreeFileInfo& n = a.Tree->Node(i);
      if (!n.IsLive()) continue;
      if (SameNameAsNew(n.Path)) return 0;
      if (firstRoot == vfs::NotFound && n.IsRootLevel()) firstRoot = i;
      if (firstDir == vfs::NotFound && vfs::HasAttr(n.Entry->Attribs, vfs::vfaDirectory) &&
          !vfs::HasAttr(n.Entry->Attribs, vfs::vfaFile))
        firstDir = i;
    }
    std::string deleted = firstRoot == vfs::NotFound ? "" : vfs::AsciiLower(a.Tree->Node(firstRoot).Path);
    for (auto it = before.begin(); it != before.end();) {
      bool gone = !deleted.empty() && (it->first == deleted || it->first.rfind(deleted + "\\", 0) == 0);
      it = gone ? before.erase(it) : std::next(it);
    }
    const std::string dirPath = firstDir == vfs::NotFound ? "" : a.Tree->Node(firstDir).Path;

    auto tryAdd = [&](int32_t parent, const std::string& path) {
      try {
        a.Tree->AddFile(parent, s.Source);
        added.push_back(path);
      } catch (const vfs::EVFSError&) {
        RequireKept(before, PlainFiles(a));  // refused: nothing lost
      }
    };
    tryAdd(-1, kNewName);
    if (firstDir != vfs::NotFound) tryAdd(int32_t(firstDir), dirPath + "\\" + kNewName);
    if (firstRoot != vfs::NotFound && a.Tree->Node(firstRoot).IsLive()) {
      try {
        a.Tree->DeleteNode(firstRoot, false);
      } catch (const vfs::EVFSError&) {
      }
      if (!deleted.empty() && !dirPath.empty() &&
          (vfs::AsciiLower(dirPath) == deleted || vfs::AsciiLower(dirPath).rfind(deleted + "\\", 0) == 0))
        std::erase_if(added, [&](const std::string& p) { return p != kNewName; });
    }
    try {
      a.WriteHeader(false);
    } catch (const vfs::EVFSError&) {
      Fail("the header could not be written");
    }
  }

  vfs::TVFSFile b;
  try {
    b.Open(s.Archive, true, {}, vfs::TAccess::ReadOnly);
  } catch (const vfs::EVFSError&) {
    Fail("the changed archive no longer opens");
  }
  if (!b.Damage().empty()) Fail("the changed archive is damaged");
  RequireKept(before, PlainFiles(b));
  for (const std::string& path : added) {
    uint32_t node = b.Tree->FindPath(path);
    TBytes bytes;
    if (node == vfs::NotFound || !Read(b, node, bytes) || bytes != s.NewBytes)
      Fail("a stored file doesn't read back");
  }
  return 0;
}
