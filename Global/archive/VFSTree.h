// The in-memory index over every entry of an archive: one node per entry,
// with parent and child links and full paths.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "VfsTypes.h"
#include "corvanta/Error.h"

namespace vfs {

class TVFSFile;
class TCompressAhead;
struct TSource;
struct TSourceNode;
class TSourceWalk;
struct THashListState;

// What an add request skipped or refused, one message per item.
struct TAddReport {
  std::vector<std::string> Warnings;  // skipped: missing sources, special files
  std::vector<corvanta::Problem> Errors;  // refused: unreadable sources, no room, name clashes
};

// Thrown out of an add when its StopRequested answers true.
struct TStopRequested {};

// The name an add stores a host path's last component under (before it is
// cut to the name field); throws EVFSError (NameNotAllowed) when it has none.
std::string ArchiveNameOf(const std::string& sourcePath);

// Root slots are 32 bits wide here, so root tables of any size work; this
// value marks nested nodes.
constexpr uint32_t NestedRootSlot = 0xFFFFFFFFu;

struct TTreeFileInfo {
  uint32_t Index = NotFound;  // NotFound marks a free slot
  std::string Path;           // names joined with "\", Windows-1252
  TVFSEntry* Entry = nullptr;
  std::vector<uint32_t> Children;  // NotFound marks a removed child's place
  int32_t Parent = -1;
  uint32_t RootSlot = NestedRootSlot;

  bool IsLive() const { return Index != NotFound; }
  bool IsRootLevel() const { return Parent == -1; }
};

class TVFSTree {
 public:
  explicit TVFSTree(TVFSFile* archive) : archive_(archive) {}
  ~TVFSTree() { Clear(); }

  // --- reading ----------------------------------------------------------------
  uint32_t Count() const { return uint32_t(Nodes.size()); }
  TTreeFileInfo GetNode(uint32_t index) const;
  // The live record, without copying; index must be below Count.
  const TTreeFileInfo& Node(uint32_t index) const { return Nodes[index]; }
  uint32_t FileCount() const;
  uint32_t ChildCount(uint32_t directory) const;
  uint32_t FindPath(const std::string& path) const;
  uint32_t FindChild(const std::string& name, int32_t directory) const;
  // Which record of its directory's data a nested node's row is.
  uint32_t PlaceInParent(uint32_t node) const { return place_[node]; }
  static bool HasAttr(uint32_t value, uint32_t mask) { return vfs::HasAttr(value, mask); }
  // Visits top and everything below it, each directory before what it
  // holds and children in their order, without recursion. A visit that
  // returns false keeps the walk out of what lies below that node.
  template <class Visit>
  void ForEachBelow(uint32_t top, Visit&& visit) const;

  // --- building ---------------------------------------------------------------
  uint32_t AddNode(TVFSEntry* entry, int32_t parent, uint32_t rootSlot);
  // Enters a nested entry record the tree then owns.
  uint32_t AddOwnedNode(std::unique_ptr<TVFSEntry> entry, int32_t parent);
  void LoadDirectory(const uint8_t* data, uint32_t length, uint32_t directory);
  void ExpandTree(uint32_t first);
  // Checks the chains of nodes from first on; with expand, loads the
  // directories whose chains are sound.
  void ValidateFrom(uint32_t first, bool expand);
  uint32_t AllocRootEntry();
  void Clear();

  // --- changing (written through to the archive) -------------------------------
  void AddChild(uint32_t directory, uint32_t child);
  void RemoveChild(uint32_t directory, uint32_t child);
  void FreeNode(uint32_t index);
  std::vector<uint8_t> BuildDirData(uint32_t directory) const;
  void UpdateParentDir(uint32_t node);
  void WriteRootEntry(uint32_t node);
  void FreeClusterChain(uint32_t node);
  // Sets a node's Path and keeps the path index in step.
  void SetPath(uint32_t node, const std::string& path);
  // Removes a node and everything below it from memory only.
  void ForgetSubtree(uint32_t node);
  // Forgets what is known of directories' on-disk data, after moving clusters.
  void ForgetDirectoryData() { dirCache_.clear(); }
  // Clusters in a directory's chain, from what was last written when known.
  uint32_t ChainLength(uint32_t directory) const;

  // --- adding and deleting (each step written through; the caller ends a
  // request with WriteHeader) ------------------------------------------------
  // Source and folder paths are host (UTF-8) paths; names are Windows-1252.
  uint32_t CreateNewFileDir(int32_t parent, const std::string& name, uint32_t attribs,
                            bool writeNow, uint32_t firstCluster = 0, uint32_t size = 0,
                            uint32_t uncompSize = 0, int32_t date = 0);
  // Throws EVFSError when the name belongs to a stored file.
  uint32_t FindOrCreateDir(int32_t parent, const std::string& name);
  // Throws EVFSError, changing nothing, for an unreadable source, a full
  // archive or a full root table. listedRegular: a folder listing just
  // said the source is a regular file, so only a failed open asks again.
  uint32_t AddFile(int32_t parent, const std::string& sourcePath, bool listedRegular = false);
  // The same for bytes made in memory, stored under name (Windows-1252).
  uint32_t AddBytes(int32_t parent, const std::string& name, std::vector<uint8_t> bytes);
  // Problems with single items are collected in report and the rest goes on;
  // without a report they are thrown.
  void AddDirectory(int32_t directory, const std::string& folderPath,
                    TAddReport* report = nullptr);
  // The same for a folder walked already.
  void AddWalkedFolder(int32_t directory, const TSourceWalk& walk, TAddReport* report = nullptr);
  void ReplaceFile(const std::string& storedPath, const std::string& sourcePath);
  void StoreFileFromDisk(TVFSEntry& entry, const std::string& sourcePath);
  void StoreFileData(TVFSEntry& entry, const uint8_t* bytes, uint32_t n);
  void DeleteNode(uint32_t node, bool nested);
  // Renaming and moving keep a node's chain and its index; names are
  // Windows-1252 and already checked. The node keeps its place in its
  // directory when renamed; moved, it leaves the old directory (rebuilt as a
  // delete rebuilds it) and takes the place a new entry would take.
  void RenameInPlace(uint32_t node, const std::string& name);
  void MoveToDirectory(uint32_t node, int32_t newParent, const std::string& name);
  void DeleteByPath(const std::string& path, bool nested);

  // While a request runs: asked before each item of a folder being added
  // (a true answer throws TStopRequested), and told after each stored file.
  std::function<bool()> StopRequested;
  std::function<void()> FileStored;
  // While an add runs: asked before a file replaces the stored entry
  // existing; false keeps that entry and passes the source over.
  std::function<bool(uint32_t existing)> MayReplace;

  // --- hash list ------------------------------------------------------------------
  // The hash list of the stored files as it is to be written.
  THashListState HashListState() const;
  // Writes that list beside the archive at once (the debug command).
  void WriteHashFile();

  std::vector<TTreeFileInfo> Nodes;

 private:
  struct TDirCache {
    std::vector<uint8_t> Data;      // the bytes last written
    std::vector<uint32_t> Chain;    // the clusters they were written to
    uint64_t Epoch = 0;             // the archive's LayoutEpoch then
    bool Ascending = false;         // Chain runs from lower clusters to higher
  };
  // The nodes or places an index holds under one key, lowest first. A sound
  // archive has one under each key, kept inline: a million entries don't
  // cost a million small allocations.
  class TSortedIds {
   public:
    bool empty() const { return first_ == NotFound; }
    uint32_t front() const { return first_; }
    void Insert(uint32_t id);
    void Erase(uint32_t id);

   private:
    uint32_t first_ = NotFound;
    std::vector<uint32_t> rest_;  // ascending, none below first_
  };
  // The directory's whole chain as last written, while no move has changed
  // it since; nullptr when it must be walked.
  const std::vector<uint32_t>* KnownChain(uint32_t directory, const TDirCache& cache) const;
  void ReserveIndexes(size_t more);
  void IndexPath(uint32_t node);
  void UnindexPath(uint32_t node);
  void IndexChild(uint32_t directory, uint32_t place);
  void UnindexChild(uint32_t directory, uint32_t place);
  static std::string ChildKey(uint32_t directory, const std::string& name);
  void AbandonNewEntry(uint32_t node);
  uint32_t StoreSource(int32_t parent, const std::string& name, TSource& source);
  bool PatchParentDir(uint32_t node);
  void AddFolderContents(int32_t directory, const TSourceNode& folder, TAddReport* report);
  void StampDirectoryDate(uint32_t directory);
  void WriteDirectoryData(uint32_t directory, const std::vector<uint8_t>& data, bool sameChain);

  TVFSFile* archive_;
  TCompressAhead* ahead_ = nullptr;  // set while a folder is being added
  std::vector<std::unique_ptr<TVFSEntry>> owned_;  // entries of nested nodes, by node
  std::vector<uint32_t> place_;                    // place of a nested node in its parent
  std::vector<uint32_t> freeSlots_;                // min-heap of free node slots
  std::unordered_map<std::string, TSortedIds> pathIndex_;   // nodes by path
  std::unordered_map<std::string, TSortedIds> childIndex_;  // places by parent and name
  std::unordered_map<uint32_t, TDirCache> dirCache_;
  std::unordered_map<uint32_t, std::vector<uint32_t>> holes_;  // min-heaps of -1 places
};

template <class Visit>
void TVFSTree::ForEachBelow(uint32_t top, Visit&& visit) const {
  std::vector<uint32_t> stack{top};
  while (!stack.empty()) {
    const uint32_t n = stack.back();
    stack.pop_back();
    if constexpr (std::is_void_v<std::invoke_result_t<Visit&, uint32_t>>) visit(n);
    else if (!visit(n)) continue;
    const std::vector<uint32_t>& children = Nodes[n].Children;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (*it != NotFound) stack.push_back(*it);
  }
}

}  // namespace vfs
