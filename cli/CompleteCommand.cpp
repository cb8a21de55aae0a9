// The hidden __complete command the shell's completion asks for stored paths.
#include <iostream>
#include <optional>

#include "CliSupport.h"
#include "Codepage1252.h"
#include "Commands.h"
#include "SafePath.h"
#include "VFSTree.h"

namespace cli {

namespace {

// The shell asks on every Tab: a lock held by a long change must not
// freeze the prompt.
constexpr int kCompletionLockWaitMs = 150;

// The live entries directly below directory (-1 for the root level).
std::vector<uint32_t> ChildrenOf(const vfs::TVFSTree& tree, int32_t directory) {
  std::vector<uint32_t> children;
  if (directory >= 0) {
    for (uint32_t c : tree.Node(uint32_t(directory)).Children)
      if (c != vfs::NotFound) children.push_back(c);
    return children;
  }
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive() && tree.Node(i).IsRootLevel()) children.push_back(i);
  return children;
}

// The directory the typed folder part names; nullopt when it names none.
std::optional<int32_t> TypedDirectory(const vfs::TVFSTree& tree, const std::string& folderPart) {
  auto path = vfs::ArchivePathFromUser(folderPart, nullptr);
  if (!path) return std::nullopt;
  if (path->empty()) return -1;
  const uint32_t node = tree.FindPath(*path);
  if (node == vfs::NotFound || !vfs::HasAttr(tree.Node(node).Entry->Attribs, vfs::vfaDirectory))
    return std::nullopt;
  return int32_t(node);
}

void PrintCompletions(const std::string& archive, const std::string& typed) {
  vfs::TVFSFile::LockWaitMs = kCompletionLockWaitMs;
  vfs::TVFSFile a;
  a.Open(archive, true, {}, vfs::TAccess::ReadOnly);
  const size_t cut = typed.find_last_of("/\\") + 1;  // 0 when there is no separator
  const std::string folderPart = typed.substr(0, cut);
  const auto directory = TypedDirectory(*a.Tree, folderPart);
  const auto start = vfs::Utf8ToCp1252(typed.substr(cut));
  if (!directory || !start) return;
  const std::string lowerStart = vfs::AsciiLower(*start);
  for (uint32_t child : ChildrenOf(*a.Tree, *directory)) {
    const vfs::TVFSEntry& e = *a.Tree->Node(child).Entry;
    if (vfs::AsciiLower(e.Name).rfind(lowerStart, 0) != 0) continue;
    std::cout << folderPart << vfs::Cp1252ToUtf8(e.Name)
              << (vfs::HasAttr(e.Attribs, vfs::vfaDirectory) ? "/" : "") << "\n";
  }
}

}  // namespace

int RunCompletePaths(const std::string& archive, const std::string& typed) {
  try {
    PrintCompletions(archive, typed);
  } catch (...) {
    return ExitError;
  }
  std::cout.flush();
  return ExitOk;
}

}  // namespace cli
