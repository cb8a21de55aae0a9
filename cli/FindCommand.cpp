// corvanta-cli find: the stored entries whose names (or, for a pattern with
// a "/", whole paths) match shell-style patterns.
#include "CliSupport.h"
#include "Commands.h"
#include "PathPattern.h"
#include "SafePath.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace cli {

namespace {

struct TPatternForm {
  std::vector<std::string> Names;  // Windows-1252, one a level
  bool WholePath = false;
};

TPatternForm FormOf(const std::string& typed) {
  std::string reason;
  auto names = vfs::SplitUserPath(typed, &reason);
  if (!names) throw vfs::EVFSError(reason);
  if (names->empty()) throw TUsageError{"\"" + typed + "\" is no pattern"};
  return {*names, typed.find_first_of("/\\") != std::string::npos};
}

bool Matches(const vfs::TTreeFileInfo& node, const TPatternForm& form) {
  return form.WholePath ? vfs::MatchPath(form.Names, node.Path) : vfs::MatchName(form.Names.front(), node.Entry->Name);
}

}  // namespace

int RunFind(const std::string& archive, const std::vector<std::string>& patterns, const std::string& type, bool json) {
  if (!type.empty() && type != "f" && type != "d") throw TUsageError{"--type takes f or d"};
  std::vector<TPatternForm> forms;
  for (const auto& p : patterns) forms.push_back(FormOf(p));
  auto a = OpenForReading(archive);
  const vfs::TVFSTree& tree = *a->Tree;
  std::vector<uint32_t> found;
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const vfs::TTreeFileInfo& node = tree.Node(i);
    if (!node.IsLive()) continue;
    const bool dir = vfs::HasAttr(node.Entry->Attribs, vfs::vfaDirectory);
    if ((type == "f" && dir) || (type == "d" && !dir)) continue;
    bool match = forms.empty();
    for (const auto& f : forms) match = match || Matches(node, f);
    if (match) found.push_back(i);
  }
  PrintEntries(*a, found, false, json);
  if (!found.empty() || patterns.empty()) return ExitOk;
  PrintError(archive, "nothing in the archive matches");
  return ExitError;
}

}  // namespace cli
