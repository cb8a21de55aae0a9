// The requests as every front end calls them: each under the archive
// handle's lock (or inside its open change group), with what it changes
// told to the group.
#include <algorithm>
#include <optional>

#include "ArchiveCheck.h"
#include "Codepage1252.h"
#include "Extraction.h"
#include "NameRequests.h"
#include "Repair.h"
#include "RequestRun.h"
#include "Requests.h"
#include "SafePath.h"
#include "StoredFileReader.h"
#include "UpdateRequest.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "corvanta/Requests.h"

namespace corvanta {

namespace {

// A change under the lock. Node indices the caller read before another
// program changed the archive no longer mean what the caller meant: such a
// request is refused instead of touching other entries.
class TChangeScope {
 public:
  // byNode is set by requests that take node indices. A lock that can't be had is kept instead of
  // thrown, so the request can report it in its outcome like other errors; each request has to ask
  // Refused before it changes anything.
  TChangeScope(Archive& a, bool byNode) : a_(a) {
    try {
      hold_.emplace(a, LockFor::Changing);
      // Requests by path pass false for byNode: they look their entries up after the reload, so it
      // does them no harm.
      stale_ = byNode && hold_->Reloaded();
    } catch (const Error& e) {
      lockProblem_.emplace(e);
    }
  }

  // True, with the reason in out, when the request can't go on.
  bool Refused(Outcome& out) const {
    if (lockProblem_) {
      out.Errors.push_back(*lockProblem_);
      return true;
    }
    if (!stale_) return false;
    out.Errors.emplace_back(a_.Path() + " was changed by another program meanwhile; nothing was changed",
                            ErrorKind::Other);
    return true;
  }
  template <class Result>
  bool Refused(Result& out) const {
    // For outcomes that carry a plain Outcome in Request. A plain Outcome itself picks the
    // overload above, since a non-template match is preferred.
    return Refused(out.Request);
  }
  void Touch(const std::string& shownPath) {
    // Outside a change group there is nobody to tell, and the call does nothing.
    if (ChangeGroup* g = Group()) g->Touch(shownPath);
  }
  void Touch(uint32_t node) {
    // Indices come unchecked from the caller, so one that is out of range or no longer live is
    // passed over here and left to the request itself to judge.
    if (node < a_.NodeCount() && a_.Node(node).IsLive()) Touch(a_.Node(node).ShownPath());
  }
  // After the request: a failed write rolled the group back too.
  template <class Result>
  Result Done(Result out) {
    // The engine undoes a failed change on its own, so an open group has to hear of it or it would
    // go on counting changes that are gone.
    if (ChangeGroup* g = Group(); g && out.RolledBack) g->RolledBack();
    return out;
  }
  vfs::TVFSFile& File() { return a_.Engine(); }

 private:
  ChangeGroup* Group() const;
  Archive& a_;
  // Empty when the lock failed. Otherwise it is held until the scope ends, so checks, touches and
  // the change all happen under one lock.
  std::optional<Archive::Hold> hold_;
  std::optional<Problem> lockProblem_;
  bool stale_ = false;
};

ChangeGroup* TChangeScope::Group() const { return a_.Group(); }

// "a\b\c" gives a, b and c. Empty names are kept, so "a\\b" gives one in the middle and "" gives a
// single empty name; Write relies on this to have them refused.
std::vector<std::string> StoredNames(const std::string& storedPath) {
  std::vector<std::string> names;
  size_t from = 0;
  for (size_t at; (at = storedPath.find('\\', from)) != std::string::npos; from = at + 1)
    names.push_back(storedPath.substr(from, at - from));
  names.push_back(storedPath.substr(from));
  return names;
}

}  // namespace

Outcome Add(Archive& archive, const std::string& targetPath, const std::vector<std::string>& sources,
            const Control& control) {
  return Add(archive, targetPath, sources, AddOptions{}, control);
}

Outcome Add(Archive& archive, const std::string& targetPath, const std::vector<std::string>& sources,
            const AddOptions& options, const Control& control) {
  TChangeScope scope(archive, false);
  if (Outcome out; scope.Refused(out)) return out;
  // Recorded before the request runs, one line for each source, so the group knows of it even when
  // the request fails partway.
  for (const std::string& s : sources) scope.Touch(vfs::ShownArchivePath(targetPath) + " <- " + s);
  return scope.Done(vfs::AddSources(scope.File(), targetPath, sources, control, options));
}

std::vector<Replacement> AddReplaces(const Archive& archive, const std::string& targetPath,
                                     const std::vector<std::string>& sources) {
  return vfs::AddReplacements(archive.Engine(), targetPath, sources);
}

Outcome Write(Archive& archive, const std::string& storedPath, const std::vector<uint8_t>& bytes) {
  TChangeScope scope(archive, false);
  vfs::TVFSFile& a = scope.File();
  Outcome out;
  // The scope's own refusal is asked first: without the lock, the engine's state shouldn't be
  // consulted.
  if (scope.Refused(out) || vfs::Refused(a, out)) return out;
  const size_t cut = storedPath.rfind('\\');
  const std::string directory = cut == std::string::npos ? "" : storedPath.substr(0, cut);
  const std::string name = cut == std::string::npos ? storedPath : storedPath.substr(cut + 1);
  // Each name is checked before the change starts, so a bad last name can't leave newly made
  // parent folders behind. The check takes UTF-8, hence the conversion from the stored form.
  for (const std::string& part : StoredNames(storedPath)) {
    ErrorKind kind = ErrorKind::Other;
    const std::string why = vfs::EntryNameRefusal(vfs::Cp1252ToUtf8(part), nullptr, &kind);
    if (!why.empty()) {
      out.Errors.emplace_back("Can't store " + vfs::ShownArchivePath(storedPath) + ": " + why, kind);
      return out;
    }
  }
  out.Total = 1;
  scope.Touch(vfs::ShownArchivePath(storedPath));
  vfs::RunChange(a, out, {}, [&] {
    vfs::RunItem(out, [&] {
      // Walks down from the top level, each directory becoming the parent of the next: for
      // "a\b\c.txt", a is found or made below -1, b below a, and the bytes go into b. An empty
      // directory skips the loop, as StoredNames would give one empty name for it.
      int32_t parent = -1;
      if (!directory.empty())
        for (const std::string& part : StoredNames(directory)) parent = int32_t(a.Tree->FindOrCreateDir(parent, part));
      a.Tree->AddBytes(parent, name, bytes);
      // Set only once AddBytes has returned, so a write that throws isn't counted.
      out.Done = 1;
    });
  });
  return scope.Done(out);
}

Outcome ReplaceFromCopy(Archive& archive, const std::string& storedPath, const std::string& diskPath) {
  TChangeScope scope(archive, false);
  if (Outcome out; scope.Refused(out)) return out;
  scope.Touch(vfs::ShownArchivePath(storedPath));
  return scope.Done(vfs::ReaddEditedCopy(scope.File(), storedPath, diskPath));
}

Outcome Delete(Archive& archive, const std::vector<uint32_t>& nodes, const Control& control) {
  TChangeScope scope(archive, true);
  Outcome out;
  if (scope.Refused(out)) return out;
  // The paths are noted before the deletion, while the nodes are still live and their paths can be
  // read.
  for (uint32_t n : nodes) scope.Touch(n);
  return scope.Done(vfs::DeleteNodes(scope.File(), nodes, control));
}

Outcome DeletePaths(Archive& archive, const std::vector<std::string>& storedPaths, const Control& control) {
  TChangeScope scope(archive, false);
  if (Outcome out; scope.Refused(out)) return out;
  for (const std::string& p : storedPaths) scope.Touch(vfs::ShownArchivePath(p));
  return scope.Done(vfs::DeletePaths(scope.File(), storedPaths, control));
}

Outcome Rename(Archive& archive, uint32_t node, const std::string& newName) {
  TChangeScope scope(archive, true);
  Outcome out;
  if (scope.Refused(out)) return out;
  scope.Touch(node);
  return scope.Done(vfs::RenameNode(scope.File(), node, newName));
}

Outcome Move(Archive& archive, const std::vector<uint32_t>& nodes, int32_t newParent, const std::string& newName) {
  TChangeScope scope(archive, true);
  Outcome out;
  if (scope.Refused(out)) return out;
  for (uint32_t n : nodes) scope.Touch(n);
  vfs::TVFSFile& a = scope.File();
  // One node given a new name in the directory it is already in is a rename, and goes to
  // RenameNode. The index is compared with Count first because Node is called with it next.
  const bool rename = nodes.size() == 1 && !newName.empty() && nodes[0] < a.Tree->Count() &&
                      a.Tree->Node(nodes[0]).Parent == newParent;
  return scope.Done(rename ? vfs::RenameNode(a, nodes[0], newName)
                           : vfs::MoveNodes(a, nodes, newParent, newName));
}

namespace {

// The directory a typed path names: -1 for the top level ("/" or ""),
// nothing when it names no stored directory.
std::optional<int32_t> DirectoryOf(const Archive& a, const std::string& typed) {
  // A path that isn't allowed throws, while one that just isn't stored gives nothing. PlanMove
  // needs the difference: the second may be a new name for the moved entry.
  std::string reason;
  auto names = vfs::SplitUserPath(typed, &reason);
  if (!names) throw Error(reason, ErrorKind::NameNotAllowed);
  if (names->empty()) return -1;
  const uint32_t node = a.FindTyped(typed);
  if (node == NoEntry || !a.Node(node).IsDirectory()) return std::nullopt;
  return int32_t(node);
}

// A typed destination split at its last separator: the directory part and the new name.
std::pair<std::string, std::string> SplitLast(const std::string& typed) {
  // Separators at the end are dropped first, so "docs/new/" splits into "docs/" and "new". "new"
  // alone gives an empty directory part, which DirectoryOf takes as the top level.
  std::string path = typed;
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const size_t at = path.find_last_of("/\\");
  if (at == std::string::npos) return {"", path};
  return {path.substr(0, at + 1), path.substr(at + 1)};
}

}  // namespace

// Lists the stored files a move would replace, without changing anything. Folders don't count on
// either side, since a clash with a folder is refused and not replaced.
std::vector<std::string> MoveReplaces(const Archive& a, const std::vector<uint32_t>& nodes, int32_t parent,
                                      const std::string& newName) {
  std::vector<std::string> replaced;
  std::optional<std::string> renamed;
  // A new name with no Windows-1252 form replaces nothing, because the move itself will refuse it.
  if (!newName.empty() && !(renamed = vfs::Utf8ToCp1252(newName))) return replaced;
  for (uint32_t node : nodes) {
    if (node >= a.NodeCount() || !a.Node(node).IsLive() || !a.Node(node).IsFile()) continue;
    const uint32_t there = a.FindChild(renamed ? *renamed : a.Node(node).Name(), parent);
    // An entry can find itself when it stays in its directory, for instance when only the case of
    // its name changes; that is no replacement.
    if (there != NoEntry && there != node && a.Node(there).IsFile()) replaced.push_back(a.Node(there).ShownPath());
  }
  return replaced;
}

// Turns typed paths into node indices, a parent and perhaps a new name, and throws Error when one
// doesn't fit. The indices hold only while the archive stays unchanged, so a caller that goes on
// to move has to keep it locked.
MovePlan PlanMove(const Archive& a, const std::vector<std::string>& sources, const std::string& destination) {
  MovePlan plan;
  for (const std::string& typed : sources) {
    const uint32_t node = a.FindTyped(typed);
    if (node == NoEntry) throw Error("\"" + typed + "\" is not stored in the archive", ErrorKind::NotFound);
    plan.Nodes.push_back(node);
  }
  // A stored directory as destination takes the sources under their own names. Otherwise the last
  // name is the new one: "docs/new.txt" gives docs as Parent and "new.txt" as NewName, also when a
  // file of that name is there to be replaced.
  if (auto directory = DirectoryOf(a, destination)) {
    plan.Parent = *directory;
  } else {
    // Several entries can't share one new name, so they need a destination that is already a
    // directory.
    if (plan.Nodes.size() > 1)
      throw Error("\"" + destination + "\" is not a directory of the archive", ErrorKind::NotFound);
    auto [parent, name] = SplitLast(destination);
    auto into = DirectoryOf(a, parent);
    if (!into) throw Error("\"" + parent + "\" is not a directory of the archive", ErrorKind::NotFound);
    plan.Parent = *into;
    plan.NewName = name;
  }
  plan.IsRename = plan.Nodes.size() == 1 && !plan.NewName.empty() && a.Node(plan.Nodes[0]).Parent() == plan.Parent;
  // Comes last, as it needs the final parent and new name.
  plan.Replaces = MoveReplaces(a, plan.Nodes, plan.Parent, plan.NewName);
  return plan;
}

Outcome MoveTyped(Archive& archive, const std::vector<std::string>& sources, const std::string& destination) {
  // Nothing is stale here even after a reload, because the paths are turned into indices below,
  // under the same lock that covers the move.
  TChangeScope scope(archive, false);
  Outcome out;
  if (scope.Refused(out)) return out;
  MovePlan plan;
  try {
    plan = PlanMove(archive, sources, destination);
  } catch (const Error& e) {
    out.Errors.push_back(e);
    return out;
  }
  for (uint32_t n : plan.Nodes) scope.Touch(n);
  vfs::TVFSFile& a = scope.File();
  return scope.Done(plan.IsRename ? vfs::RenameNode(a, plan.Nodes[0], plan.NewName)
                                  : vfs::MoveNodes(a, plan.Nodes, plan.Parent, plan.NewName));
}

Outcome MakeFolder(Archive& archive, int32_t parent, const std::string& name) {
  // The parent is a node index the caller read earlier, so a reload in between refuses the
  // request, which could otherwise put the folder somewhere else.
  TChangeScope scope(archive, true);
  Outcome out;
  if (scope.Refused(out)) return out;
  scope.Touch(name);
  return scope.Done(vfs::CreateFolder(scope.File(), parent, name));
}

Outcome MakeFolders(Archive& archive, const std::vector<std::string>& typedPaths) {
  TChangeScope scope(archive, false);
  if (Outcome out; scope.Refused(out)) return out;
  for (const std::string& p : typedPaths) scope.Touch(p);
  return scope.Done(vfs::CreateFolderPaths(scope.File(), typedPaths));
}

UpdateOutcome Update(Archive& archive, const std::string& folder, const std::string& targetPath,
                     const UpdateOptions& options, const Control& control) {
  // A dry run only works out what would happen, so a reading lock is enough and the change group
  // isn't told of anything.
  if (options.DryRun) {
    Archive::Hold hold(archive, LockFor::Reading);
    return vfs::UpdateFromFolder(archive.Engine(), folder, targetPath, options, control);
  }
  TChangeScope scope(archive, false);
  if (UpdateOutcome refused; scope.Refused(refused)) return refused;
  scope.Touch(vfs::ShownArchivePath(targetPath) + " <- " + folder);
  UpdateOutcome out = vfs::UpdateFromFolder(scope.File(), folder, targetPath, options, control);
  // Called only for its effect on the group; the result it returns is the same Outcome that out
  // already holds.
  if (out.Request.RolledBack) scope.Done(out.Request);
  return out;
}

Outcome Defragment(Archive& archive, const Control& control) {
  TChangeScope scope(archive, false);
  if (Outcome out; scope.Refused(out)) return out;
  // The clusters of any entry may move, so one general line stands in for a list of paths.
  scope.Touch("(every entry's clusters)");
  return scope.Done(vfs::DefragmentRequest(scope.File(), control));
}

ExtractOutcome Extract(Archive& archive, const std::vector<uint32_t>& nodes, const std::string& destination,
                       const ExtractControl& control, const ExtractOptions& options) {
  Archive::Hold hold(archive, LockFor::Reading);
  // After a reload the indices may mean other entries, so each one is reported as skipped and no
  // file is written.
  if (hold.Reloaded()) {
    ExtractOutcome out;
    for (uint32_t n : nodes)
      out.Skipped.push_back({n, std::string(), archive.Path() + " was changed by another program meanwhile"});
    return out;
  }
  return vfs::ExtractEntries(archive.Engine(), nodes, destination, control, options);
}

std::string ExtractSummary(const ExtractOutcome& outcome) { return vfs::ExtractSummary(outcome); }

// The sink is called while the reading lock is held, so it shouldn't wait for something that needs
// to change this archive. Trouble is thrown, not returned, and may come after some pieces were
// already delivered.
void ReadFile(Archive& archive, uint32_t node, const std::function<void(const uint8_t*, size_t)>& sink) {
  Archive::Hold hold(archive, LockFor::Reading);
  if (hold.Reloaded()) throw Error(archive.Path() + " was changed by another program meanwhile");
  vfs::ReadStoredFile(archive.Engine(), node, sink);
}

void WriteHashList(Archive& archive) {
  // A lock that can't be had throws here, unlike in the requests that return an Outcome.
  Archive::Hold hold(archive, LockFor::Changing);
  archive.Engine().Tree->WriteHashFile();
}

// Works from a path and not from an open handle, so no handle's lock is taken here; the same goes
// for Repair.
CheckResult Check(const std::string& archivePath, const CheckControl& control) {
  return vfs::CheckArchive(archivePath, control);
}

RepairOutcome Repair(const std::string& archivePath, bool dryRun) { return vfs::RepairArchive(archivePath, dryRun); }

// --- entry dates ----------------------------------------------------------------

Outcome SetDate(Archive& archive, const std::string& storedPath, int32_t dosDate) {
  TChangeScope scope(archive, false);
  vfs::TVFSFile& a = scope.File();
  Outcome out;
  if (scope.Refused(out) || vfs::Refused(a, out)) return out;
  const uint32_t node = a.Tree->FindPath(storedPath);
  if (node == vfs::NotFound) {
    out.Errors.emplace_back("\"" + vfs::ShownArchivePath(storedPath) + "\" is not stored in the archive",
                            ErrorKind::NotFound);
    return out;
  }
  const vfs::TTreeFileInfo& info = a.Tree->Node(node);
  // An entry that has the date already is reported as Unneeded, and nothing is written or told to
  // the group.
  if (info.Entry->Date == dosDate) {
    out.Unneeded = true;
    return out;
  }
  out.Total = 1;
  scope.Touch(node);
  vfs::RunChange(a, out, {}, [&] {
    // The entry in memory is changed first, since the row written next is made from it. A
    // top-level entry has its row in the root table, and one further down in its parent directory.
    info.Entry->Date = dosDate;
    if (info.IsRootLevel())
      a.Tree->WriteRootEntry(node);
    else
      a.Tree->UpdateParentDir(node);
    out.Done = 1;
  });
  return scope.Done(out);
}

}  // namespace corvanta
