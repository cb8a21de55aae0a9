// Removing entries, and whole directories, from an open archive.
#include <vector>

#include "VFSFile.h"
#include "VFSTree.h"

namespace vfs {

void TVFSTree::DeleteNode(uint32_t node, bool nested) {
  // Children go before their directory, depth first; an explicit stack
  // keeps very deep trees off the call stack.
  struct TFrame {
    uint32_t Node;
    bool Nested;
    size_t NextPlace;
  };
  std::vector<TFrame> stack{{node, nested, 0}};
  while (!stack.empty()) {
    TFrame& top = stack.back();
    // Its freed clusters keep the bytes they held, as when written at once.
    if (top.NextPlace == 0 && deferredDirs_.count(top.Node)) WriteDirectoryNow(top.Node);
    const auto& children = Nodes[top.Node].Children;
    while (top.NextPlace < children.size() && children[top.NextPlace] == NotFound) ++top.NextPlace;
    if (top.NextPlace < children.size()) {
      uint32_t child = children[top.NextPlace++];
      stack.push_back({child, true, 0});
      continue;
    }
    uint32_t n = top.Node;
    bool f = top.Nested;
    stack.pop_back();

    FreeClusterChain(n);
    TTreeFileInfo& info = Nodes[n];
    if (info.Parent == -1) {
      archive_->Entries[info.RootSlot] = TVFSEntry{};
      archive_->WriteRootRow(info.RootSlot);
    } else if (!f) {
      RemoveChild(uint32_t(info.Parent), n);
      UpdateParentDir(n);
    } else {
      RemoveChild(uint32_t(info.Parent), n);
    }
    FreeNode(n);
  }
}

void TVFSTree::ForgetSubtree(uint32_t node) {
  std::vector<uint32_t> order{node};
  for (size_t k = 0; k < order.size(); ++k)
    for (uint32_t c : Nodes[order[k]].Children)
      if (c != NotFound) order.push_back(c);
  const TTreeFileInfo& top = Nodes[node];
  if (top.Parent == -1)
    archive_->Entries[top.RootSlot] = TVFSEntry{};
  else
    RemoveChild(uint32_t(top.Parent), node);
  for (auto it = order.rbegin(); it != order.rend(); ++it) FreeNode(*it);
}

void TVFSTree::DeleteByPath(const std::string& path, bool nested) {
  uint32_t node = FindPath(path);
  if (node != NotFound) DeleteNode(node, nested);
}

}  // namespace vfs
