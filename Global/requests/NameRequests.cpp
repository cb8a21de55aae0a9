/*
 * Renames and moves entries and makes folders in the archive's tree. A request first gives up if
 * Refused says so, and does its writing inside RunChange. Rename and move meet in PlaceNode:
 * CheckPlacement looks for clashes, loops and lack of room while nothing has changed, and Written
 * turns a later failure into an EVFSIoError. New names come in as UTF-8 and pass through
 * EntryNameRefusal, which hands back the Windows-1252 form that is compared and stored. A parent
 * of -1 means the top level throughout.
 */
#include "NameRequests.h"

#include "Codepage1252.h"
#include "RequestRun.h"
#include "SafePath.h"

namespace vfs {

namespace {

std::string Quoted(const std::string& archivePath) { return "\"" + ShownArchivePath(archivePath) + "\""; }

bool IsDirectory(const TVFSTree& t, uint32_t node) { return HasAttr(t.Node(node).Entry->Attribs, vfaDirectory); }
bool IsFile(const TVFSTree& t, uint32_t node) { return HasAttr(t.Node(node).Entry->Attribs, vfaFile); }

std::string PathIn(const TVFSTree& t, int32_t parent, const std::string& name) {
  return parent == -1 ? name : t.Node(uint32_t(parent)).Path + '\\' + name;
}

// A root row with an empty name counts as free for a new entry.
bool HasEmptyRootRow(const TVFSFile& a) {
  for (const TVFSEntry& e : a.Entries)
    if (e.Name.empty()) return true;
  return false;
}

// Clusters a directory's data needs beyond its chain once it holds one
// more row.
uint32_t GrowthOnJoin(const TVFSFile& a, int32_t directory) {
  // The top level has no chain to grow; CheckPlacement tests its room with HasEmptyRootRow
  // instead.
  if (directory < 0) return 0;
  const TVFSTree& t = *a.Tree;
  const uint64_t newSize = uint64_t(t.ChildCount(uint32_t(directory)) + 1) * EntryRecordSize;
  const uint32_t need = TVFSFile::ClustersFor(uint32_t(newSize), a.Header.Cluster_Size);
  const uint32_t have = t.ChainLength(uint32_t(directory));
  // A chain may already be longer than needed, and the unsigned difference would then wrap, so
  // that case gives 0.
  return need > have ? need - have : 0;
}

void RequireDirectory(const TVFSTree& t, int32_t directory) {
  if (directory == -1) return;
  // The range test has to come before Node() is asked. A negative index other than -1 becomes a
  // huge number in the cast (-2 gives 4294967294) and fails here too.
  if (uint32_t(directory) >= t.Count() || !t.Node(uint32_t(directory)).IsLive())
    throw EVFSError("the target directory is no longer stored in the archive", ErrorKind::NotFound);
  if (!IsDirectory(t, uint32_t(directory)))
    throw EVFSError(Quoted(t.Node(uint32_t(directory)).Path) + " is not a directory");
}

// Checks that node may take name in directory, changing nothing. Returns the
// stored file it replaces, or NotFound.
uint32_t CheckPlacement(const TVFSFile& a, uint32_t node, int32_t directory, const std::string& name) {
  const TVFSTree& t = *a.Tree;
  RequireDirectory(t, directory);
  const bool moving = t.Node(node).Parent != directory;
  // Climbs from the target to the top level; meeting node on the way means the move would close a
  // loop. Moving A into A\B visits B, then A, and is refused. A plain rename skips the climb.
  for (int32_t p = directory; moving && p != -1; p = t.Node(uint32_t(p)).Parent)
    if (uint32_t(p) == node)
      throw EVFSError("the folder " + Quoted(t.Node(node).Path) + " can't be moved into itself or below itself");
  uint32_t replaced = t.FindChild(name, directory);
  if (replaced == node) replaced = NotFound;  // the same name in other letter case
  // Only a file may take the place of a file. A clash that involves a directory on either side is
  // refused, so folders are not merged.
  if (replaced != NotFound && !(IsFile(t, node) && IsFile(t, replaced)))
    throw EVFSError(Quoted(t.Node(replaced).Path) + " already exists", ErrorKind::Exists);
  if (!moving) return replaced;
  // A replaced file gives up its own root row, so a free one is needed only when nothing is
  // replaced.
  if (directory == -1 && replaced == NotFound && !HasEmptyRootRow(a))
    throw EVFSError(a.FileName + ": the root table is full (" + std::to_string(a.Header.Max_Num_Root_Files) +
                    " entries), so " + Quoted(name) + " can't be moved to the top level", ErrorKind::RootTableFull);
  // Replacing removes one row and adds one, so the directory's data doesn't grow.
  const uint32_t growth = replaced == NotFound ? GrowthOnJoin(a, directory) : 0;
  if (growth > a.FreeClusterCount())
    throw EVFSError(a.FileName + " is full: moving " + Quoted(t.Node(node).Path) + " needs " +
                    std::to_string(growth) + " clusters, " + std::to_string(a.FreeClusterCount()) + " are free", ErrorKind::ArchiveFull);
  return replaced;
}

// Once the first row of a step is written, a refusal can no longer leave
// the archive as it was: the request rolls back instead.
template <typename Step>
void Written(Step&& step) {
  // EVFSIoError is caught first so that it passes through as it is; the second clause keeps only
  // the message of what it catches.
  try {
    step();
  } catch (const EVFSIoError&) {
    throw;
  } catch (const EVFSError& e) {
    throw EVFSIoError(e.what());
  }
}

void PlaceNode(TVFSFile& a, uint32_t node, int32_t directory, const std::string& name) {
  TVFSTree& t = *a.Tree;
  // Runs outside Written on purpose: a refusal here stays a plain EVFSError, since no row has been
  // touched yet.
  const uint32_t replaced = CheckPlacement(a, node, directory, name);
  const bool moving = t.Node(node).Parent != directory;
  Written([&] {
    // The replaced file goes first, so its name and row are free when node takes them.
    if (replaced != NotFound) t.DeleteNode(replaced, true);
    if (moving)
      t.MoveToDirectory(node, directory, name);
    else
      t.RenameInPlace(node, name);
  });
}

bool IsLiveNode(const TVFSFile& a, uint32_t node) { return node < a.Tree->Count() && a.Tree->Node(node).IsLive(); }

std::vector<std::string> SplitNames(const std::string& userPath) {
  std::vector<std::string> names;
  std::string current;
  // The added separator ends the last name, which would otherwise never be pushed. Empty parts are
  // dropped: "a//b\" gives "a" and "b".
  for (char c : userPath + '/') {
    if (c != '/' && c != '\\') {
      current += c;
    } else if (!current.empty()) {
      names.push_back(current);
      current.clear();
    }
  }
  return names;
}

void CreateOnePath(TVFSFile& a, const std::string& userPath) {
  TVFSTree& t = *a.Tree;
  const std::vector<std::string> names = SplitNames(userPath);
  if (names.empty()) throw EVFSError("\"" + userPath + "\" names no folder");
  std::vector<std::string> stored;
  // Every name is checked before the first folder is made, so a bad name late in the path leaves
  // no half-made path behind.
  for (const std::string& name : names) {
    std::string cp;
    ErrorKind kind = ErrorKind::Other;
    std::string why = EntryNameRefusal(name, &cp, &kind);
    if (!why.empty()) throw EVFSError("Can't make the folder \"" + userPath + "\": " + why, kind);
    stored.push_back(cp);
  }
  int32_t parent = -1;
  for (size_t k = 0; k < stored.size(); ++k) {
    // Directories on the way are reused, but the last name must be new: with "a" stored, "a/b/c"
    // makes only "b" and "c". Below a folder just made nothing can be found, so this refusal comes
    // before any folder of the path is made.
    uint32_t found = t.FindChild(stored[k], parent);
    if (found != NotFound && (k + 1 == stored.size() || !IsDirectory(t, found)))
      throw EVFSError(Quoted(t.Node(found).Path) + " already exists", ErrorKind::Exists);
    if (found == NotFound) found = t.FindOrCreateDir(parent, stored[k]);
    parent = int32_t(found);
  }
}

}  // namespace

// An empty result means the name is allowed, and only then is stored set. kind is written even for
// an allowed name, so callers must test the text, not the kind.
std::string EntryNameRefusal(const std::string& name, std::string* stored, ErrorKind* kind) {
  if (kind) *kind = ErrorKind::NameNotAllowed;
  if (name.empty()) return "a name can't be empty";
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return "\"" + name + "\" has a drive form";
  if (name.find_first_of("/\\") != std::string::npos)
    return "\"" + name + "\" holds a \"\\\" or \"/\", which the archive keeps between names";
  auto cp = Utf8ToCp1252(name);
  if (!cp) return "\"" + name + "\" has characters with no Windows-1252 form";
  std::string unsafe = UnsafeNameReason(*cp);
  if (!unsafe.empty()) return "a name can't be " + unsafe;
  // Measured after conversion, so a letter such as "é" counts as one character although it takes
  // two bytes in UTF-8.
  if (cp->size() > NameFieldLength) {
    if (kind) *kind = ErrorKind::NameTooLong;
    return "\"" + name + "\" is longer than the " + std::to_string(NameFieldLength) + " characters a name can have";
  }
  if (stored) *stored = *cp;
  return {};
}

TRequestOutcome RenameNode(TVFSFile& a, uint32_t node, const std::string& newName) {
  TRequestOutcome out;
  if (Refused(a, out)) return out;
  if (!IsLiveNode(a, node)) {
    out.Errors.emplace_back("the entry to rename is no longer stored in the archive", ErrorKind::NotFound);
    return out;
  }
  const TTreeFileInfo& info = a.Tree->Node(node);
  std::string name;
  ErrorKind kind = ErrorKind::Other;
  std::string why = EntryNameRefusal(newName, &name, &kind);
  // Compares exactly, so a change of letter case alone still goes on to be written.
  if (why.empty() && name == info.Entry->Name) {
    out.Unneeded = true;
    return out;
  }
  if (why.empty()) {
    // Checked ahead of RunChange so that a refusal returns before any change is begun; PlaceNode
    // checks again when it runs.
    try {
      CheckPlacement(a, node, info.Parent, name);
    } catch (const EVFSError& e) {
      why = e.what();
      kind = e.Kind();
    }
  }
  if (!why.empty()) {
    out.Errors.emplace_back("Can't rename " + Quoted(info.Path) + ": " + why, kind);
    return out;
  }
  out.Total = 1;
  RunChange(a, out, {}, [&] {
    PlaceNode(a, node, info.Parent, name);
    out.Done = 1;
  }, TIdleCommit::Skip);
  return out;
}

TRequestOutcome MoveNodes(TVFSFile& a, const std::vector<uint32_t>& nodes, int32_t newParent,
                          const std::string& newName) {
  TRequestOutcome out;
  if (Refused(a, out)) return out;
  std::string renamed;
  if (!newName.empty()) {
    ErrorKind kind = ErrorKind::Other;
    // Several entries given one name in one directory would clash with each other, so a new name
    // is accepted for a single node only.
    std::string why = nodes.size() == 1 ? EntryNameRefusal(newName, &renamed, &kind)
                                        : "a new name needs a single entry to move";
    if (!why.empty()) {
      out.Errors.emplace_back("Can't move to \"" + newName + "\": " + why, kind);
      return out;
    }
  }
  out.Total = nodes.size();
  uint64_t unmoved = 0;
  RunChange(a, out, {}, [&] {
    for (uint32_t node : nodes) {
      if (!IsLiveNode(a, node)) {
        out.Errors.emplace_back("an entry to move is no longer stored in the archive", ErrorKind::NotFound);
        continue;
      }
      const TTreeFileInfo& info = a.Tree->Node(node);
      const std::string name = renamed.empty() ? info.Entry->Name : renamed;
      if (info.Parent == newParent && name == info.Entry->Name) {
        ++unmoved;
        continue;
      }
      // Copied before the move, because the node's path changes with it and the message must name
      // the old place.
      const std::string from = info.Path;
      // Each node gets an outcome of its own, so its error can be given the entry's path before it
      // joins the others, and the loop goes on to the next node.
      TRequestOutcome refusal;
      if (RunItem(refusal, [&] { PlaceNode(a, node, newParent, name); }))
        ++out.Done;
      else
        out.Errors.push_back(Prefixed("Can't move " + Quoted(from) + ": ", refusal.Errors.front()));
    }
  }, TIdleCommit::Skip);
  // True only when every node already stood in place under its name; an empty list counts as well,
  // a node no longer stored does not.
  out.Unneeded = unmoved == nodes.size();
  return out;
}

TRequestOutcome CreateFolder(TVFSFile& a, int32_t parent, const std::string& name) {
  TRequestOutcome out;
  if (Refused(a, out)) return out;
  std::string stored;
  ErrorKind kind = ErrorKind::Other;
  std::string why = EntryNameRefusal(name, &stored, &kind);
  if (why.empty()) {
    try {
      RequireDirectory(*a.Tree, parent);
      // FindOrCreateDir would accept a folder that is already there, so the search is made first
      // to report it as an error.
      uint32_t found = a.Tree->FindChild(stored, parent);
      if (found != NotFound) {
        why = Quoted(a.Tree->Node(found).Path) + " already exists";
        kind = ErrorKind::Exists;
      }
    } catch (const EVFSError& e) {
      why = e.what();
      kind = e.Kind();
    }
  }
  if (!why.empty()) {
    // stored is still empty when the name itself was refused; the message then shows the name as
    // it was given.
    out.Errors.emplace_back(
        "Can't make the folder " + Quoted(PathIn(*a.Tree, parent, stored.empty() ? name : stored)) + ": " + why,
        kind);
    return out;
  }
  out.Total = 1;
  RunChange(a, out, {}, [&] {
    if (RunItem(out, [&] { a.Tree->FindOrCreateDir(parent, stored); })) out.Done = 1;
  }, TIdleCommit::Skip);
  return out;
}

TRequestOutcome CreateFolderPaths(TVFSFile& a, const std::vector<std::string>& paths) {
  TRequestOutcome out;
  if (Refused(a, out)) return out;
  out.Total = paths.size();
  RunChange(a, out, {}, [&] {
    // Paths are taken in order and see each other's folders: "a" then "a/b" makes both, while
    // "a/b" then "a" has the second refused as existing. A refused path doesn't stop the rest.
    for (const std::string& p : paths)
      if (RunItem(out, [&] { CreateOnePath(a, p); })) ++out.Done;
  }, TIdleCommit::Skip);
  return out;
}

}  // namespace vfs
