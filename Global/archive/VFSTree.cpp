/*
 * Keeps one node per archive entry, finds nodes by path or by directory and name, and writes
 * changed directories back to the archive. Rows read from a directory become nodes, and validation
 * runs on over the nodes appended that way, so nested directories open in turn. Child lists, holes
 * and the two indexes must change together, since lookups and row numbers are derived from them. A
 * change is made in memory first; UpdateParentDir then stores the directory's rows, patching the
 * cached bytes where it can and rebuilding them otherwise, and climbs towards the root while sizes
 * change.
 */
#include "VFSTree.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "Codepage1252.h"
#include "VFSFile.h"
#include "VfsErrors.h"

namespace vfs {

namespace {

void InsertSorted(std::vector<uint32_t>& list, uint32_t value) {
  list.insert(std::lower_bound(list.begin(), list.end(), value), value);
}

void EraseSorted(std::vector<uint32_t>& list, uint32_t value) {
  auto it = std::lower_bound(list.begin(), list.end(), value);
  if (it != list.end() && *it == value) list.erase(it);
}

void PushMin(std::vector<uint32_t>& heap, uint32_t v) {
  heap.push_back(v);
  // std::greater turns the standard max-heap into a min-heap, so the lowest slot or place is
  // reused first.
  std::push_heap(heap.begin(), heap.end(), std::greater<>());
}

uint32_t PopMin(std::vector<uint32_t>& heap) {
  // The heap must not be empty; both callers test that first. pop_heap moves the smallest value to
  // the back, where it can be taken off.
  std::pop_heap(heap.begin(), heap.end(), std::greater<>());
  uint32_t v = heap.back();
  heap.pop_back();
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

TTreeFileInfo TVFSTree::GetNode(uint32_t index) const {
  // An index out of range yields a default node, whose Index is NotFound, so IsLive tells the
  // caller that nothing was found.
  if (index >= Nodes.size()) return TTreeFileInfo{};
  return Nodes[index];
}

uint32_t TVFSTree::FileCount() const {
  uint32_t n = 0;
  for (const auto& node : Nodes)
    if (node.IsLive() && vfs::HasAttr(node.Entry->Attribs, vfaFile)) ++n;
  return n;
}

uint32_t TVFSTree::ChildCount(uint32_t directory) const {
  // Every removed child's place is a hole until a new child takes it.
  auto holes = holes_.find(directory);
  size_t removed = holes == holes_.end() ? 0 : holes->second.size();
  return uint32_t(Nodes[directory].Children.size() - removed);
}

uint32_t TVFSTree::FindPath(const std::string& path) const {
  auto it = pathIndex_.find(AsciiLower(path));
  // When several nodes share a path, the one with the lowest index answers.
  if (it == pathIndex_.end() || it->second.empty()) return NotFound;
  return it->second.front();
}

std::string TVFSTree::ChildKey(uint32_t directory, const std::string& name) {
  // The number before the slash holds digits only, so two directories can't produce the same key:
  // directory 1 with name 2/a gives 1/2/a, directory 12 with name a gives 12/a.
  return std::to_string(directory) + '/' + AsciiLower(name);
}

uint32_t TVFSTree::FindChild(const std::string& name, int32_t directory) const {
  // A root node's path is just its name, so the path index answers for the root level.
  if (directory == -1) return FindPath(name);
  if (uint32_t(directory) >= Nodes.size() || !Nodes[size_t(directory)].IsLive()) return NotFound;
  auto it = childIndex_.find(ChildKey(uint32_t(directory), name));
  if (it == childIndex_.end() || it->second.empty()) return NotFound;
  // The index stores places in Children, not node numbers, so the first of several equal names in
  // directory order wins.
  return Nodes[size_t(directory)].Children[it->second.front()];
}

// ---------------------------------------------------------------------------
// Indexes

// Only a directory larger than all the tree so far makes room ahead: the
// rooms made add up to at most twice the tree, and the indexes are not
// rehashed again and again as a large directory is read.
void TVFSTree::ReserveIndexes(size_t more) {
  // With 1000 paths indexed, 300 more rows reserve nothing, while 1500 more make room for 2500.
  if (more <= pathIndex_.size()) return;
  pathIndex_.reserve(pathIndex_.size() + more);
  childIndex_.reserve(childIndex_.size() + more);
  Nodes.reserve(Nodes.size() + more);
  owned_.reserve(owned_.size() + more);
  place_.reserve(place_.size() + more);
}

void TVFSTree::TSortedIds::Insert(uint32_t id) {
  if (empty()) {
    first_ = id;
  } else if (id < first_) {
    // The old lowest id is below everything in rest_, so it goes to the front and the order holds.
    rest_.insert(rest_.begin(), first_);
    first_ = id;
  } else {
    InsertSorted(rest_, id);
  }
}

void TVFSTree::TSortedIds::Erase(uint32_t id) {
  if (id != first_) {
    EraseSorted(rest_, id);
  } else if (rest_.empty()) {
    first_ = NotFound;
  } else {
    // The next lowest id moves up, which keeps first_ the minimum and NotFound the mark of an
    // empty set.
    first_ = rest_.front();
    rest_.erase(rest_.begin());
  }
}

void TVFSTree::IndexPath(uint32_t node) { pathIndex_[AsciiLower(Nodes[node].Path)].Insert(node); }

void TVFSTree::UnindexPath(uint32_t node) {
  // The key comes from the node's present Path, so this has to run before the path is changed or
  // cleared.
  auto it = pathIndex_.find(AsciiLower(Nodes[node].Path));
  if (it == pathIndex_.end()) return;
  it->second.Erase(node);
  if (it->second.empty()) pathIndex_.erase(it);
}

void TVFSTree::IndexChild(uint32_t directory, uint32_t place) {
  uint32_t child = Nodes[directory].Children[place];
  childIndex_[ChildKey(directory, Nodes[child].Entry->Name)].Insert(place);
}

void TVFSTree::UnindexChild(uint32_t directory, uint32_t place) {
  uint32_t child = Nodes[directory].Children[place];
  auto it = childIndex_.find(ChildKey(directory, Nodes[child].Entry->Name));
  if (it == childIndex_.end()) return;
  it->second.Erase(place);
  if (it->second.empty()) childIndex_.erase(it);
}

void TVFSTree::SetPath(uint32_t node, const std::string& path) {
  UnindexPath(node);
  Nodes[node].Path = path;
  IndexPath(node);
}

// ---------------------------------------------------------------------------
// Building

uint32_t TVFSTree::AddNode(TVFSEntry* entry, int32_t parent, uint32_t rootSlot) {
  uint32_t index;
  if (!freeSlots_.empty()) {
    // Reusing a slot leaves the vectors as they are; otherwise Nodes, owned_ and place_ grow
    // together, because one node number indexes all three.
    index = PopMin(freeSlots_);
  } else {
    index = uint32_t(Nodes.size());
    Nodes.emplace_back();
    owned_.emplace_back();
    place_.push_back(NotFound);
  }
  // Taken only after Nodes may have grown, since growth can move the nodes and leave earlier
  // references dangling.
  TTreeFileInfo& node = Nodes[index];
  node.Index = index;
  node.Entry = entry;
  node.Children.clear();
  node.Parent = parent;
  node.RootSlot = rootSlot;
  std::string name = NameFromField(entry->Name);
  if (parent == -1) {
    node.Path = name;
  } else {
    node.Path = Nodes[size_t(parent)].Path + '\\' + name;
    // Entry must be set by now, because AddChild builds the index key from the child's name.
    AddChild(uint32_t(parent), index);
  }
  IndexPath(index);
  return index;
}

uint32_t TVFSTree::AddOwnedNode(std::unique_ptr<TVFSEntry> entry, int32_t parent) {
  // The record stays at the same heap address when its owner moves, so the node's pointer remains
  // valid after the handover to owned_.
  TVFSEntry* raw = entry.get();
  uint32_t index = AddNode(raw, parent, NestedRootSlot);
  owned_[index] = std::move(entry);
  return index;
}

void TVFSTree::LoadDirectory(const uint8_t* data, uint32_t length, uint32_t directory) {
  // Integer division drops an incomplete row at the end of the data.
  uint32_t rows = length / EntryRecordSize;
  ReserveIndexes(rows);
  for (uint32_t r = 0; r < rows; ++r) {
    auto entry = std::make_unique<TVFSEntry>(RowToEntry(data + size_t(r) * EntryRecordSize));
    AddOwnedNode(std::move(entry), int32_t(directory));
  }
}

void TVFSTree::ExpandTree(uint32_t first) { ValidateFrom(first, true); }

void TVFSTree::ValidateFrom(uint32_t first, bool expand) {
  std::vector<uint32_t> owner(archive_->Header.Num_Clusters, NotFound);
  const uint64_t fileLength = archive_->FileLength();
  // Count is read again on each round, so children that LoadDirectory appends are reached by this
  // same loop, and nested directories need no recursion.
  for (uint32_t i = first; i < Count(); ++i) {
    if (!Nodes[i].IsLive()) continue;
    archive_->ValidateChainOf(i, owner, fileLength);
    // This refers to the entry record, not to the node, so it stays valid when loading children
    // makes Nodes reallocate.
    const TVFSEntry& e = *Nodes[i].Entry;
    if (!expand || !vfs::HasAttr(e.Attribs, vfaDirectory) || e.Size == 0) continue;
    // A directory with a damaged chain keeps its node but gets no children from its data.
    if (!archive_->NodeDamage(i).empty()) continue;
    auto buffer = archive_->ReadFileData(e);
    if (buffer) LoadDirectory(buffer->Data.data(), e.Size, i);
  }
}

uint32_t TVFSTree::AllocRootEntry() {
  auto& rows = archive_->Entries;
  for (uint32_t slot = 0; slot < rows.size(); ++slot) {
    // An empty name marks a free row. The caller has to name the row it receives, and use SetPath
    // for the node, as AddNode indexed it under the blank row's name.
    if (!rows[slot].Name.empty()) continue;
    rows[slot] = TVFSEntry{};
    return AddNode(&rows[slot], -1, slot);
  }
  return NotFound;
}

// Everything goes at once: freeing node by node would look every path up
// in the indexes only to empty them afterwards.
void TVFSTree::Clear() {
  Nodes.clear();
  owned_.clear();
  place_.clear();
  freeSlots_.clear();
  pathIndex_.clear();
  childIndex_.clear();
  dirCache_.clear();
  holes_.clear();
}

// ---------------------------------------------------------------------------
// Changing

void TVFSTree::AddChild(uint32_t directory, uint32_t child) {
  auto& children = Nodes[directory].Children;
  uint32_t place;
  auto holes = holes_.find(directory);
  if (holes != holes_.end() && !holes->second.empty()) {
    // The lowest hole is filled before the list grows: with children 4, NotFound, 7, a new child
    // takes place 1 and the next one place 3.
    place = PopMin(holes->second);
    // PatchParentDir takes the mere presence of a key in holes_ as a sign of removed places, so an
    // empty heap must not stay behind.
    if (holes->second.empty()) holes_.erase(holes);
    children[place] = child;
  } else {
    place = uint32_t(children.size());
    children.push_back(child);
  }
  place_[child] = place;
  IndexChild(directory, place);
}

void TVFSTree::RemoveChild(uint32_t directory, uint32_t child) {
  auto& children = Nodes[directory].Children;
  uint32_t place = place_[child];
  // A node without a place here, such as a root node or one already removed, changes nothing.
  if (place >= children.size() || children[place] != child) return;
  // UnindexChild reads the child through this place to build its key, so it runs before the place
  // is overwritten.
  UnindexChild(directory, place);
  // The place is marked instead of erased: closing the gap would shift later children and falsify
  // their place_ values and index entries.
  children[place] = NotFound;
  place_[child] = NotFound;
  PushMin(holes_[directory], place);
}

void TVFSTree::FreeNode(uint32_t index) {
  TTreeFileInfo& node = Nodes[index];
  if (!node.IsLive()) return;
  // Needs the path that is cleared below. The node's place in its parent and its own children are
  // not handled here.
  UnindexPath(index);
  node.Index = NotFound;
  node.Entry = nullptr;
  node.Path.clear();
  node.Children.clear();
  owned_[index].reset();
  place_[index] = NotFound;
  // The slot will be reused, and a later directory in it must not inherit these cached bytes or
  // holes.
  dirCache_.erase(index);
  holes_.erase(index);
  PushMin(freeSlots_, index);
}

std::vector<uint8_t> TVFSTree::BuildDirData(uint32_t directory) const {
  const auto& children = Nodes[directory].Children;
  // The size relies on holes_ counting exactly the NotFound places, or the loop below would not
  // fit the buffer.
  std::vector<uint8_t> data(size_t(ChildCount(directory)) * EntryRecordSize, 0);
  size_t row = 0;
  for (uint32_t c : children) {
    // Holes are left out, so rows close up: children 4, NotFound, 7 give two rows, with 7 in row 1
    // although its place is 2.
    if (c == NotFound) continue;
    EntryToRow(*Nodes[c].Entry, data.data() + row * EntryRecordSize);
    ++row;
  }
  return data;
}

// Only for root-level nodes; a nested node's RootSlot is the NestedRootSlot mark, not a row
// number.
void TVFSTree::WriteRootEntry(uint32_t node) { archive_->WriteRootRow(Nodes[node].RootSlot); }

void TVFSTree::FreeClusterChain(uint32_t node) {
  TVFSFile& a = *archive_;
  // A damaged chain is freed up to where it breaks.
  std::vector<uint32_t> freed = a.WholeChain(Nodes[node].Entry->FirstCluster);
  // The chain was collected beforehand because clearing a row also wipes its link to the next. The
  // header count changes in memory only.
  for (uint32_t row : freed) {
    a.SetClusterRow(row, 0, 0);
    --a.Header.Act_Num_Clusters;
  }
  a.WriteClusterRowList(std::move(freed));
}

void TVFSTree::UpdateParentDir(uint32_t node) {
  int32_t parent = Nodes[node].Parent;
  if (parent < 0) return;
  uint32_t p = uint32_t(parent);
  if (PatchParentDir(node)) return;
  std::vector<uint8_t> data = BuildDirData(p);
  TVFSEntry& entry = *Nodes[p].Entry;
  // With an equal size the directory's own row needs no new size or first cluster, so the update
  // stops here instead of climbing.
  if (data.size() == entry.Size) {
    WriteDirectoryData(p, data, /*sameChain=*/true);
    return;
  }
  WriteDirectoryData(p, data, /*sameChain=*/false);
  if (Nodes[p].Parent != -1)
    UpdateParentDir(p);
  else
    WriteRootEntry(p);
}

// The common changes to a directory whose data is known and has no removed
// places: one child's row changed, or one child appended. Only the clusters
// holding the changed rows (and those of a new chain) are written; the bytes
// come out as a full rebuild would make them.
bool TVFSTree::PatchParentDir(uint32_t node) {
  uint32_t p = uint32_t(Nodes[node].Parent);
  auto it = dirCache_.find(p);
  if (it == dirCache_.end() || holes_.count(p)) return false;
  TDirCache& known = it->second;
  TVFSEntry& entry = *Nodes[p].Entry;
  const auto& children = Nodes[p].Children;
  // There are no holes at this point, so places and row numbers agree and the child count gives
  // the data size.
  const size_t newSize = children.size() * EntryRecordSize;
  const uint32_t place = place_[node];
  if (place >= children.size() || children[place] != node) return false;
  // With four children, known data of four rows means a row changed in place; known data of three
  // rows means an append, provided the node is the last child.
  const bool sameSize = known.Data.size() == newSize && newSize == entry.Size;
  const bool appended = known.Data.size() + EntryRecordSize == newSize && place + 1 == children.size() &&
                        known.Data.size() == entry.Size;
  if (!sameSize && !appended) return false;

  TDirCache cache = std::move(known);
  // The cache entry is gone while clusters are written, so an exception on the way leaves no
  // cached bytes that the disk may not hold.
  dirCache_.erase(it);
  cache.Data.resize(newSize);
  const size_t begin = size_t(place) * EntryRecordSize;
  EntryToRow(*Nodes[node].Entry, cache.Data.data() + begin);
  TVFSFile& a = *archive_;
  // A non-null result points at cache.Chain itself, so it must be used before that vector is
  // extended or replaced below.
  const std::vector<uint32_t>* whole = KnownChain(p, cache);
  std::vector<uint32_t> chain;
  const bool kept = !sameSize && whole && a.KeepsChain(entry, uint32_t(newSize), *whole, cache.Ascending);
  std::vector<uint32_t> added;
  if (!sameSize && !kept && whole) added = a.GrowsChain(entry, uint32_t(newSize), *whole, cache.Ascending);
  const bool grown = !added.empty();
  if (grown) {
    cache.Chain.insert(cache.Chain.end(), added.begin(), added.end());
  } else if (sameSize) {
    StampDirectoryDate(p);
    chain = whole ? *whole : a.ChainOf(entry);
  } else if (!kept) {
    // Neither keeping nor growing the chain worked, so the data moves to another one; whole may be
    // null here.
    chain = a.ReplaceChain(entry, uint32_t(newSize), whole);
  }
  // Kept in 64 bits so that the products with cluster numbers below don't wrap.
  const uint64_t S = a.Header.Cluster_Size;
  const uint64_t end = begin + EntryRecordSize;
  if (kept || grown) {
    // The row went into the chain's last clusters: only those are written.
    const size_t first = size_t(begin / S);
    // With S = 4096 and begin = 8200, first is 2: the chain is written from its third cluster on,
    // with data starting at byte 8192.
    std::vector<uint32_t> touched(cache.Chain.begin() + long(first), cache.Chain.end());
    a.WriteChainClusters(touched, cache.Data.data() + first * S, uint32_t(newSize - first * S), {});
  } else if (chain == cache.Chain) {
    // Only the clusters holding the changed row.
    const size_t first = size_t(begin / S), last = size_t((end - 1) / S);
    // The row's end is exclusive, hence end - 1 for last: a row from 4000 to 4096 stays within
    // cluster 0. The iterator range needs the + 1 to include last.
    std::vector<uint32_t> touched(chain.begin() + long(first), chain.begin() + long(last) + 1);
    a.WriteChainClusters(touched, cache.Data.data() + first * S, uint32_t(newSize - first * S), {});
  } else {
    std::vector<bool> skip(chain.size());
    for (size_t k = 0; k < chain.size(); ++k) {
      // A cluster is skipped only if it lies wholly outside the row and held the same position
      // before. With S = 4096, a row from 4000 to 4200 touches clusters 0 and 1, not 2.
      bool untouched = (k + 1) * S <= begin || k * S >= end;
      skip[k] = untouched && k < cache.Chain.size() && cache.Chain[k] == chain[k];
    }
    a.WriteChainClusters(chain, cache.Data.data(), uint32_t(newSize), skip);
  }
  if (!kept && !grown) {
    cache.Chain = std::move(chain);
    cache.Ascending = std::is_sorted(cache.Chain.begin(), cache.Chain.end());
  }
  // Read after the chain work, so changes this update made to the layout don't make its own cache
  // look outdated.
  cache.Epoch = a.LayoutEpoch;
  dirCache_[p] = std::move(cache);
  // An append changes the size in the directory's own row, which has to be stored one level up; a
  // changed row of equal size does not.
  if (appended) {
    if (Nodes[p].Parent != -1)
      UpdateParentDir(p);
    else
      WriteRootEntry(p);
  }
  return true;
}

// The cached chain is the whole chain only when it ends with the end mark;
// a chain longer than its data needs is walked.
const std::vector<uint32_t>* TVFSTree::KnownChain(uint32_t directory, const TDirCache& cache) const {
  const TVFSFile& a = *archive_;
  if (cache.Epoch != a.LayoutEpoch || cache.Chain.empty()) return nullptr;
  // FirstCluster counts from one while the chain holds rows from zero: a chain starting at row 7
  // belongs to FirstCluster 8.
  if (Nodes[directory].Entry->FirstCluster != cache.Chain.front() + 1) return nullptr;
  if (a.ClusterRows()[cache.Chain.back()].Next != ChainEnd) return nullptr;
  return &cache.Chain;
}

uint32_t TVFSTree::ChainLength(uint32_t directory) const {
  auto it = dirCache_.find(directory);
  if (it != dirCache_.end())
    if (const std::vector<uint32_t>* chain = KnownChain(directory, it->second)) return uint32_t(chain->size());
  return uint32_t(archive_->WholeChain(Nodes[directory].Entry->FirstCluster).size());
}

// A rewrite in place stamps the directory's date in memory only; its row in
// the directory above is not written then, so that directory's known bytes
// no longer hold it.
void TVFSTree::StampDirectoryDate(uint32_t directory) {
  TVFSEntry& entry = *Nodes[directory].Entry;
  int32_t today = TodayDosDate();
  // Without the parent's cache, its next update can't patch and rebuilds all rows, which brings
  // the new date to disk.
  if (entry.Date != today && Nodes[directory].Parent != -1)
    dirCache_.erase(uint32_t(Nodes[directory].Parent));
  entry.Date = today;
}

// Writes a directory's new data: along its chain when the length is
// unchanged, otherwise into a fresh chain of the lowest free clusters after
// the old one is freed. Clusters whose bytes are known to be on disk already
// are not written again.
void TVFSTree::WriteDirectoryData(uint32_t directory, const std::vector<uint8_t>& data,
                                  bool sameChain) {
  TVFSFile& a = *archive_;
  TVFSEntry& entry = *Nodes[directory].Entry;
  TDirCache known;
  if (auto it = dirCache_.find(directory); it != dirCache_.end()) {
    known = std::move(it->second);
    dirCache_.erase(it);
  }
  std::vector<uint32_t> chain;
  if (sameChain) {
    StampDirectoryDate(directory);
    chain = a.ChainOf(entry);
  } else {
    chain = a.ReplaceChain(entry, uint32_t(data.size()));
  }
  const uint32_t S = a.Header.Cluster_Size;
  // Cluster k counts as unchanged only if the same cluster stood at position k and the bytes
  // match, with bytes past either buffer's end taken as zero. If the data shrinks from 5100 to
  // 5000 bytes, old bytes 5000 to 5099 must be zero.
  auto clusterBytesEqual = [&](size_t k) {
    if (k >= known.Chain.size() || known.Chain[k] != chain[k]) return false;
    uint64_t begin = uint64_t(k) * S, end = begin + S;
    for (uint64_t b = begin; b < end;) {
      uint8_t x = b < data.size() ? data[b] : 0;
      uint8_t y = b < known.Data.size() ? known.Data[b] : 0;
      if (x != y) return false;
      // Fast path over the common prefix of both buffers.
      if (b < data.size() && b < known.Data.size()) {
        // The run stops at the nearest of the cluster's end and the two buffer ends; it is at
        // least 1 here, so the loop moves on.
        uint64_t run = std::min<uint64_t>({end, data.size(), known.Data.size()}) - b;
        if (std::memcmp(&data[b], &known.Data[b], run) != 0) return false;
        b += run;
      } else {
        ++b;
      }
    }
    return true;
  };
  std::vector<bool> skip(chain.size());
  for (size_t k = 0; k < chain.size(); ++k) skip[k] = clusterBytesEqual(k);
  a.WriteChainClusters(chain, data.data(), uint32_t(data.size()), skip);
  // Worked out before the chain is moved into the cache, which leaves the local vector unusable
  // for this.
  const bool ascending = std::is_sorted(chain.begin(), chain.end());
  dirCache_[directory] = TDirCache{data, std::move(chain), a.LayoutEpoch, ascending};
}

}  // namespace vfs
