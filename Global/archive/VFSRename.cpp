// Renaming entries and moving them between directories of an open archive.
// Only rows change: the chains of the entries stay where they are.
#include <memory>
#include <vector>

#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

namespace {

// The paths below a renamed or moved node follow its new path.
void RepathSubtree(TVFSTree& tree, uint32_t top) {
  // A directory is visited before its children, so each name is joined to a parent path that is
  // already new: when a becomes b, x inside it turns into b\x first, and y below that then reads
  // b\x and becomes b\x\y.
  tree.ForEachBelow(top, [&tree](uint32_t n) {
    const TTreeFileInfo& info = tree.Node(n);
    std::string name = NameFromField(info.Entry->Name);
    tree.SetPath(n, info.Parent == -1 ? name : tree.Node(uint32_t(info.Parent)).Path + '\\' + name);
  });
}

uint32_t LowestEmptyRootRow(const TVFSFile& a) {
  for (uint32_t slot = 0; slot < a.Entries.size(); ++slot)
    if (a.Entries[slot].Name.empty()) return slot;
  return NotFound;
}

}  // namespace

void TVFSTree::RenameInPlace(uint32_t node, const std::string& name) {
  TTreeFileInfo& info = Nodes[node];
  if (info.Parent == -1) {
    info.Entry->Name = name;
    RepathSubtree(*this, node);
    WriteRootEntry(node);
    return;
  }
  const uint32_t parent = uint32_t(info.Parent), place = place_[node];
  // The index key is made from the entry's current name, so the place leaves the index before the
  // name changes and returns after it; otherwise the old key would still lead here.
  UnindexChild(parent, place);
  info.Entry->Name = name;
  IndexChild(parent, place);
  RepathSubtree(*this, node);
  UpdateParentDir(node);
}

void TVFSTree::MoveToDirectory(uint32_t node, int32_t newParent, const std::string& name) {
  TVFSFile& a = *archive_;
  TTreeFileInfo& info = Nodes[node];
  // Copied first, because the old record is blanked below or destroyed when owned_ lets go of it.
  TVFSEntry entry = *info.Entry;
  if (info.Parent == -1) {
    a.Entries[info.RootSlot] = TVFSEntry{};
    a.WriteRootRow(info.RootSlot);
  } else {
    // UpdateParentDir finds the old directory through the node's Parent, which must not change
    // until both calls are done. The new hole rules out a patch, so the rows are rebuilt.
    RemoveChild(uint32_t(info.Parent), node);
    UpdateParentDir(node);
  }
  entry.Name = name;
  if (newParent == -1) {
    const uint32_t slot = LowestEmptyRootRow(a);
    if (slot == NotFound) VFS_ASSERT_FAIL("MoveToDirectory: no empty root row");
    a.Entries[slot] = entry;
    owned_[node].reset();
    info.Entry = &a.Entries[slot];
    info.RootSlot = slot;
    info.Parent = -1;
    RepathSubtree(*this, node);
    WriteRootEntry(node);
    return;
  }
  owned_[node] = std::make_unique<TVFSEntry>(entry);
  info.Entry = owned_[node].get();
  info.RootSlot = NestedRootSlot;
  info.Parent = newParent;
  AddChild(uint32_t(newParent), node);
  RepathSubtree(*this, node);
  UpdateParentDir(node);
}

}  // namespace vfs
