// mv and mkdir: renaming, moving and new folders. The engine's requests hold
// their rules; these only resolve what the user typed and print the outcome.
#include "CliSupport.h"
#include "Commands.h"
#include "NameRequests.h"
#include "SafePath.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace cli {

namespace {

// The directory node a typed path names: -1 for the top level ("/" or ""),
// NotFound when it names no stored directory.
uint32_t DirectoryOf(const vfs::TVFSFile& a, const std::string& typed, int32_t* directory) {
  std::string reason;
  auto names = vfs::SplitUserPath(typed, &reason);
  if (!names) throw vfs::EVFSError(reason);
  if (names->empty()) {
    *directory = -1;
    return 0;
  }
  uint32_t node = FindUserPath(a, typed);
  if (node == vfs::NotFound || !vfs::HasAttr(a.Tree->Node(node).Entry->Attribs, vfs::vfaDirectory))
    return vfs::NotFound;
  *directory = int32_t(node);
  return node;
}

// DEST split at its last separator: the directory part and the new name.
std::pair<std::string, std::string> SplitLast(const std::string& typed) {
  std::string path = typed;
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  size_t at = path.find_last_of("/\\");
  if (at == std::string::npos) return {"", path};
  return {path.substr(0, at + 1), path.substr(at + 1)};
}

}  // namespace

int MoveRequest(vfs::TVFSFile& a, const std::vector<std::string>& sourcesAndDest) {
  if (sourcesAndDest.size() < 2) throw TUsageError{"mv needs a SOURCE and a DEST"};
  const std::string dest = sourcesAndDest.back();
  std::vector<uint32_t> nodes;
  for (size_t k = 0; k + 1 < sourcesAndDest.size(); ++k) {
    uint32_t node = FindUserPath(a, sourcesAndDest[k]);
    if (node == vfs::NotFound) {
      PrintError(a.FileName, "\"" + sourcesAndDest[k] + "\" is not stored in the archive");
      return ExitError;
    }
    nodes.push_back(node);
  }
  int32_t directory = -1;
  std::string newName;
  if (DirectoryOf(a, dest, &directory) == vfs::NotFound) {
    if (nodes.size() > 1) {
      PrintError(a.FileName, "\"" + dest + "\" is not a directory of the archive");
      return ExitError;
    }
    auto [parent, name] = SplitLast(dest);
    if (DirectoryOf(a, parent, &directory) == vfs::NotFound) {
      PrintError(a.FileName, "\"" + parent + "\" is not a directory of the archive");
      return ExitError;
    }
    newName = name;
  }
  vfs::TRequestOutcome out = nodes.size() == 1 && !newName.empty() && a.Tree->Node(nodes[0]).Parent == directory
                                 ? vfs::RenameNode(a, nodes[0], newName)
                                 : vfs::MoveNodes(a, nodes, directory, newName);
  return ReportOutcome(a.FileName, out);
}

int FolderRequest(vfs::TVFSFile& a, const std::vector<std::string>& paths) {
  return ReportOutcome(a.FileName, vfs::CreateFolderPaths(a, paths));
}

int RunMove(const std::string& archive, const std::vector<std::string>& sourcesAndDest) {
  auto a = OpenForChanging(archive);
  return MoveRequest(*a, sourcesAndDest);
}

int RunMakeFolders(const std::string& archive, const std::vector<std::string>& paths) {
  auto a = OpenForChanging(archive);
  return FolderRequest(*a, paths);
}

}  // namespace cli
