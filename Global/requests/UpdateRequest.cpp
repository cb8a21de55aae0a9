/*
 * Works out a full list of steps from a comparison of the archive directory with the disk folder,
 * then carries them out in order inside one RunChange. Nothing is written while planning, so a dry
 * run returns the same list of changes and stops there. Steps name archive paths, not nodes, and
 * each path is looked up again when its step runs, because earlier steps add and delete nodes. A
 * refused step is recorded and the later ones still run.
 */
#include "UpdateRequest.h"

#include "Compare.h"
#include "FileInterface.h"
#include "HostPath.h"
#include "RequestRun.h"
#include "SafePath.h"

namespace vfs {

namespace {

// One change of the plan. Rows below a deleted or replaced directory are
// shown only: deleting the directory takes them along.
struct TStep {
  TUpdateChange Change;
  std::string ParentPath;  // archive path of the directory it goes into
  std::string Name;        // Windows-1252
  std::string Source;      // host path of what is stored
  bool ShownOnly = false;
};

// An empty side adds no separator, so entries at the top level get "name" and not "\name".
std::string Joined(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : name.empty() ? parent : parent + '\\' + name;
}

// The directories on the way to targetPath that aren't stored yet.
void TargetSteps(const TVFSTree& t, const std::string& targetPath, std::vector<TStep>& steps) {
  std::string reached;
  size_t start = 0;
  while (start <= targetPath.size() && !targetPath.empty()) {
    size_t at = targetPath.find('\\', start);
    std::string name = targetPath.substr(start, at == std::string::npos ? at : at - start);
    std::string path = Joined(reached, name);
    uint32_t node = t.FindPath(path);
    if (node != NotFound && !HasAttr(t.Node(node).Entry->Attribs, vfaDirectory))
      throw EVFSError("\"" + ShownArchivePath(path) + "\" is a stored file, not a directory");
    if (node == NotFound) steps.push_back({{'A', path, true}, reached, name, ""});
    // Goes on with the stored spelling of a directory that exists, so the paths planned below it
    // match the tree's own.
    reached = node == NotFound ? path : t.Node(node).Path;
    if (at == std::string::npos) break;
    start = at + 1;
  }
}

// The separator check keeps "docs2\a" from counting as below "docs". An empty dir matches nothing,
// which is how dropped_ and deleted_ start out.
bool Below(const std::string& path, const std::string& dir) {
  return !dir.empty() && path.size() > dir.size() && path[dir.size()] == '\\' && path.compare(0, dir.size(), dir) == 0;
}

// The changes that make the stored directory hold what the folder holds,
// from the comparison of the two.
class TPlanner {
 public:
  TPlanner(const std::string& target, bool withDelete, TUpdateOutcome& out)
      : target_(target), delete_(withDelete), out_(out) {}

  // Side A is the archive and side B the folder. The planner remembers just one dropped and one
  // deleted directory, so the rows below a directory have to follow it before the next such
  // directory arrives.
  void Take(const corvanta::Difference& d) {
    using corvanta::DiffStatus;
    if (Below(d.Path, dropped_)) return;  // in a directory a file replaces
    const bool belowDeleted = Below(d.Path, deleted_);
    switch (d.Status) {
      case DiffStatus::Added:
        return Step('A', d, d.DirectoryB);
      case DiffStatus::Modified:
        return Step('M', d, false);
      case DiffStatus::KindChanged:
        // ApplyStep deletes the whole stored directory before storing the file, so rows below it
        // would be needless and are left out altogether.
        if (d.DirectoryA) dropped_ = d.Path;
        return Step('M', d, d.DirectoryB);
      case DiffStatus::Deleted:
        return Delete(d, d.DirectoryA, belowDeleted);
      case DiffStatus::Trouble:
        return Trouble(d, belowDeleted);
      case DiffStatus::Dated:
        return;
    }
  }

  std::vector<TStep> Steps;

 private:
  // Difference paths are relative to the target. With target "docs", the row "img\a.png" becomes
  // path "docs\img\a.png", parent "docs\img" and name "a.png".
  void Step(char kind, const corvanta::Difference& d, bool directory) {
    const size_t cut = d.Path.rfind('\\');
    const std::string parent = cut == std::string::npos ? "" : d.Path.substr(0, cut);
    const std::string name = cut == std::string::npos ? d.Path : d.Path.substr(cut + 1);
    Steps.push_back({{kind, Joined(target_, d.Path), directory}, Joined(target_, parent), name,
                     directory ? "" : d.HostB});
  }

  void Delete(const corvanta::Difference& d, bool directory, bool belowDeleted) {
    if (!delete_) return;
    Step('D', d, directory);
    Steps.back().Source.clear();
    Steps.back().ShownOnly = belowDeleted;
    // Only the outermost deleted directory is remembered. If "a\b" replaced "a" here, a later row
    // "a\d" would no longer count as below a deleted directory.
    if (directory && !belowDeleted) deleted_ = d.Path;
  }

  // Stored bytes that can't be read are stored again, or deleted when the
  // folder lacks them; the folder's own troubles are the update's.
  void Trouble(const corvanta::Difference& d, bool belowDeleted) {
    if (d.TroubleKind == ErrorKind::Damaged) {
      // Without the delete option this adds no step and no error, just as for an intact entry the
      // folder lacks.
      if (d.NodeB == NotFound && d.HostB.empty()) return Delete(d, d.DirectoryA, belowDeleted);
      if (!d.DirectoryA && !d.DirectoryB) return Step('M', d, false);
    }
    out_.Request.Errors.emplace_back(d.HostB.empty() ? d.Shown + ": " + d.Reason : "\"" + d.HostB + "\": " + d.Reason,
                                       d.TroubleKind);
  }

  // Held by reference, so the target string must outlive the planner.
  const std::string& target_;
  bool delete_;
  TUpdateOutcome& out_;
  std::string dropped_, deleted_;
};

int32_t DirectoryNode(const TVFSTree& t, const std::string& archivePath) {
  if (archivePath.empty()) return -1;
  uint32_t node = t.FindPath(archivePath);
  // Happens when the step that should have made the directory was refused; each step going into it
  // then records its own error.
  if (node == NotFound) throw EVFSError("\"" + ShownArchivePath(archivePath) + "\" is no longer stored", ErrorKind::NotFound);
  return int32_t(node);
}

void ApplyStep(TVFSFile& a, const TStep& step) {
  TVFSTree& t = *a.Tree;
  const TUpdateChange& c = step.Change;
  if (c.Kind == 'D' || c.Kind == 'M') {
    const uint32_t stored = t.FindPath(c.Path);
    const bool kindChanges = stored != NotFound && HasAttr(t.Node(stored).Entry->Attribs, vfaDirectory) != c.Directory;
    // A modified file stays in place for AddFile to replace. Only a change between file and
    // directory needs the old entry deleted first. A deletion whose path is already gone is no
    // error.
    if (stored != NotFound && (c.Kind == 'D' || kindChanges)) t.DeleteNode(stored, false);
    if (c.Kind == 'D') return;
  }
  const int32_t parent = DirectoryNode(t, step.ParentPath);
  if (c.Directory)
    t.FindOrCreateDir(parent, step.Name);
  else
    t.AddFile(parent, step.Source);
}

}  // namespace

TUpdateOutcome UpdateFromFolder(TVFSFile& a, const std::string& folder, const std::string& targetPath,
                                const TUpdateOptions& options, const TRequestControl& control) {
  TUpdateOutcome out;
  // A dry run skips the check, so a plan can also be shown for an archive that may not be changed.
  if (!options.DryRun && Refused(a, out.Request)) return out;
  if (a.Fs().Kind(folder) != TDiskKind::Directory) {
    out.Request.Errors.push_back("\"" + folder + "\" is not a folder");
    return out;
  }
  std::vector<TStep> steps;
  corvanta::CompareOutcome differences;
  std::string target = targetPath;
  try {
    TargetSteps(*a.Tree, targetPath, steps);
    if (const uint32_t node = a.Tree->FindPath(targetPath); !targetPath.empty() && node != NotFound)
      target = a.Tree->Node(node).Path;
    differences = CompareSides({&a, {}, targetPath}, {nullptr, folder, {}}, {}, TCompareOrder::DeletionsFirst);
  } catch (const EVFSError& e) {
    out.Request.Errors.push_back(e);
    return out;
  }
  TPlanner plan(target, options.Delete, out);
  // The target's missing directories go first, ahead of the entries stored in them.
  plan.Steps = std::move(steps);
  out.Request.Warnings = differences.Warnings;
  for (const corvanta::Difference& d : differences.Differences) plan.Take(d);
  for (const TStep& s : plan.Steps) {
    out.Changes.push_back(s.Change);
    // Total matches what the FileStored hook counts, which is files stored. One new directory, two
    // new files and one deletion list four changes but give a total of 2.
    if (!s.Change.Directory && s.Change.Kind != 'D') ++out.Request.Total;
  }
  if (plan.Steps.empty()) out.Request.Unneeded = true;
  if (options.DryRun || plan.Steps.empty()) return out;
  RunChange(a, out.Request, control, [&] {
    for (const TStep& s : plan.Steps) {
      if (s.ShownOnly) continue;
      if (control.StopRequested && control.StopRequested()) throw TStopRequested{};
      RunItem(out.Request, [&] { ApplyStep(a, s); });
    }
  }, TIdleCommit::Skip);
  return out;
}

}  // namespace vfs
