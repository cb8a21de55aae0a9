#include "UpdateRequest.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "Codepage1252.h"
#include "FileInterface.h"
#include "HostPath.h"
#include "RequestRun.h"
#include "SafePath.h"
#include "SourceWalk.h"

namespace vfs {

namespace fs = std::filesystem;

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

std::string Joined(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + '\\' + name;
}

enum class THostKind { File, Folder, Skipped };

struct THostItem {
  fs::path Path;
  std::string Name;  // Windows-1252
  THostKind Kind;
};

struct TDiffers {};

class TPlanner {
 public:
  TPlanner(TVFSFile& a, TUpdateOutcome& out, bool withDelete) : a_(a), t_(*a.Tree), out_(out), delete_(withDelete) {}

  std::vector<TStep> Steps;

  void Target(const std::string& targetPath) {
    std::string reached;
    size_t start = 0;
    while (start <= targetPath.size() && !targetPath.empty()) {
      size_t at = targetPath.find('\\', start);
      std::string name = targetPath.substr(start, at == std::string::npos ? at : at - start);
      std::string path = Joined(reached, name);
      uint32_t node = t_.FindPath(path);
      if (node != NotFound && !HasAttr(t_.Node(node).Entry->Attribs, vfaDirectory))
        throw EVFSError("\"" + ShownArchivePath(path) + "\" is a stored file, not a directory");
      if (node == NotFound) Add(reached, name, "", true);
      reached = path;
      if (at == std::string::npos) break;
      start = at + 1;
    }
  }

  void Folder(const fs::path& folder, const std::string& archivePath) {
    const uint32_t dir = archivePath.empty() ? NotFound : t_.FindPath(archivePath);
    const bool stored = archivePath.empty() || dir != NotFound;
    std::vector<THostItem> items = List(folder);
    if (stored && delete_) DeleteMissing(archivePath, dir, items);
    for (const THostItem& item : items) {
      if (item.Kind == THostKind::Skipped) continue;
      const std::string path = Joined(archivePath, item.Name);
      const uint32_t node = stored ? t_.FindPath(path) : NotFound;
      const bool folderItem = item.Kind == THostKind::Folder;
      if (node == NotFound) {
        Add(archivePath, item.Name, folderItem ? "" : Utf8Of(item.Path), folderItem);
      } else if (HasAttr(t_.Node(node).Entry->Attribs, vfaDirectory) != folderItem) {
        Steps.push_back({{'M', t_.Node(node).Path, folderItem}, archivePath, item.Name,
                         folderItem ? "" : Utf8Of(item.Path)});
        if (!folderItem) continue;
        FolderBelowReplaced(item.Path, t_.Node(node).Path);
        continue;
      } else if (!folderItem) {
        if (Differs(node, Utf8Of(item.Path)))
          Steps.push_back({{'M', t_.Node(node).Path, false}, archivePath, item.Name, Utf8Of(item.Path)});
        continue;
      }
      if (folderItem) Folder(item.Path, node == NotFound ? path : t_.Node(node).Path);
    }
  }

 private:
  void Add(const std::string& parent, const std::string& name, const std::string& source, bool folder) {
    Steps.push_back({{'A', Joined(parent, name), folder}, parent, name, source});
  }

  // A stored file gives way to a folder: everything in the folder is new.
  void FolderBelowReplaced(const fs::path& folder, const std::string& archivePath) {
    for (const THostItem& item : List(folder)) {
      if (item.Kind == THostKind::Skipped) continue;
      const bool folderItem = item.Kind == THostKind::Folder;
      Add(archivePath, item.Name, folderItem ? "" : Utf8Of(item.Path), folderItem);
      if (folderItem) FolderBelowReplaced(item.Path, Joined(archivePath, item.Name));
    }
  }

  std::vector<THostItem> List(const fs::path& folder) {
    std::vector<THostItem> items;
    std::vector<TListedEntry> listed;
    try {
      listed = a_.Fs().List(Utf8Of(folder));
    } catch (const EVFSError& e) {
      out_.Request.Errors.push_back(e);
      return items;
    }
    // The order an add stores them in.
    std::sort(listed.begin(), listed.end(),
              [](const TListedEntry& x, const TListedEntry& y) { return SourceNameBefore(x.Name, y.Name); });
    for (const TListedEntry& entry : listed) {
      const fs::path path = folder / PathFromUtf8(entry.Name);
      auto name = Utf8ToCp1252(entry.Name);
      if (!name) {
        out_.Request.Errors.emplace_back("\"" + Utf8Of(path) + "\" has characters with no Windows-1252 form",
                                         ErrorKind::NameNotAllowed);
        continue;
      }
      THostKind k = THostKind::Skipped;
      if (entry.Kind == TListedKind::Folder)
        k = THostKind::Folder;
      else if (entry.Kind == TListedKind::File)
        k = THostKind::File;
      else
        out_.Request.Warnings.push_back("Skipped \"" + Utf8Of(path) + "\": not a regular file or folder");
      items.push_back({path, *name, k});
    }
    return items;
  }

  void DeleteMissing(const std::string& archivePath, uint32_t dir, const std::vector<THostItem>& items) {
    std::set<std::string> present;
    for (const THostItem& item : items) present.insert(AsciiLower(item.Name));
    std::vector<uint32_t> children = StoredChildren(dir);
    std::sort(children.begin(), children.end(),
              [&](uint32_t x, uint32_t y) { return t_.Node(x).Entry->Name < t_.Node(y).Entry->Name; });
    for (uint32_t child : children)
      if (!present.count(AsciiLower(t_.Node(child).Entry->Name))) DeleteSubtree(child, archivePath, false);
  }

  std::vector<uint32_t> StoredChildren(uint32_t dir) const {
    std::vector<uint32_t> children;
    if (dir != NotFound) {
      for (uint32_t c : t_.Node(dir).Children)
        if (c != NotFound) children.push_back(c);
      return children;
    }
    for (const TVFSEntry& row : a_.Entries)
      if (!row.Name.empty())
        if (uint32_t node = t_.FindPath(row.Name); node != NotFound) children.push_back(node);
    return children;
  }

  void DeleteSubtree(uint32_t node, const std::string& parent, bool shownOnly) {
    const TTreeFileInfo& info = t_.Node(node);
    const bool folder = HasAttr(info.Entry->Attribs, vfaDirectory);
    TStep step{{'D', info.Path, folder}, parent, info.Entry->Name, ""};
    step.ShownOnly = shownOnly;
    Steps.push_back(step);
    if (folder)
      for (uint32_t c : StoredChildren(node)) DeleteSubtree(c, info.Path, true);
  }

  bool Differs(uint32_t node, const std::string& source) {
    const TVFSEntry& e = *t_.Node(node).Entry;
    const uint64_t storedLength = HasAttr(e.Attribs, vfaCompressed) ? e.UnCompSize : e.Size;
    std::unique_ptr<TFileHandle> host;
    try {
      host = TFileSystem::Current().Open(source, TOpenMode::ReadOnly);
      if (host->Size() != storedLength) return true;
    } catch (const EVFSIoError& err) {
      out_.Request.Errors.push_back(err.what());
      return false;
    }
    std::vector<uint8_t> buffer;
    uint64_t offset = 0;
    try {
      a_.ReadFileContents(node, [&](const uint8_t* data, size_t count) {
        buffer.resize(count);
        if (host->ReadAt(offset, buffer.data(), count) != count || std::memcmp(buffer.data(), data, count) != 0)
          throw TDiffers{};
        offset += count;
      });
    } catch (const TDiffers&) {
      return true;
    } catch (const EVFSIoError& err) {
      out_.Request.Errors.push_back(err.what());
      return false;
    } catch (const EVFSError&) {
      return true;  // stored bytes that can't be read are stored again
    }
    return offset != storedLength;
  }

  TVFSFile& a_;
  const TVFSTree& t_;
  TUpdateOutcome& out_;
  bool delete_;
};

int32_t DirectoryNode(const TVFSTree& t, const std::string& archivePath) {
  if (archivePath.empty()) return -1;
  uint32_t node = t.FindPath(archivePath);
  if (node == NotFound) throw EVFSError("\"" + ShownArchivePath(archivePath) + "\" is no longer stored", ErrorKind::NotFound);
  return int32_t(node);
}

void ApplyStep(TVFSFile& a, const TStep& step) {
  TVFSTree& t = *a.Tree;
  const TUpdateChange& c = step.Change;
  if (c.Kind == 'D' || c.Kind == 'M') {
    const uint32_t stored = t.FindPath(c.Path);
    const bool kindChanges = stored != NotFound && HasAttr(t.Node(stored).Entry->Attribs, vfaDirectory) != c.Directory;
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
  if (!options.DryRun && Refused(a, out.Request)) return out;
  std::error_code ec;
  if (!fs::is_directory(PathFromUtf8(folder), ec)) {
    out.Request.Errors.push_back("\"" + folder + "\" is not a folder");
    return out;
  }
  TPlanner plan(a, out, options.Delete);
  try {
    plan.Target(targetPath);
  } catch (const EVFSError& e) {
    out.Request.Errors.push_back(e);
    return out;
  }
  plan.Folder(PathFromUtf8(folder), targetPath);
  for (const TStep& s : plan.Steps) {
    out.Changes.push_back(s.Change);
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
