/*
 * Turns each request into changes on the archive's tree and an outcome listing what was done,
 * warned about or refused. The changing entry points ask Refused first, then resolve paths and
 * sources, and only then write. Adding, deleting and storing an edited copy do their writing in a
 * body run by RunChange, which installs the hooks, commits and rolls back; defragmentation handles
 * its own commit and rollback. Errors split two ways throughout: an EVFSIoError must reach the
 * code that rolls back, while another EVFSError is recorded in the outcome.
 */
#include "Requests.h"

#include "PrefixDigest.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "Codepage1252.h"
#include "Defragment.h"
#include "HostPath.h"
#include "PrefixDigest.h"
#include "RequestRun.h"
#include "SafePath.h"
#include "SourceWalk.h"
#include "SpaceMap.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

namespace fs = std::filesystem;

namespace {

// Normalising can leave a trailing separator, and filename() of such a path is empty, so
// separators are stripped to keep a usable stored name: "photos/./old/../" becomes "photos/" and
// then "photos". The size check keeps a bare "/" from becoming an empty path.
std::string CleanSourcePath(const std::string& source) {
  std::string p = Utf8Of(PathFromUtf8(source).lexically_normal());
  while (p.size() > 1 && (p.back() == '/' || p.back() == char(fs::path::preferred_separator))) p.pop_back();
  return p;
}

// A source named by the user, its folder walked once for the count and the add.
struct TNamedSource {
  std::string Raw;
  std::string Clean;
  TDiskKind Kind = TDiskKind::Missing;
  // Set only when Kind is Directory; the code below tests this pointer to tell folders from other
  // sources.
  std::unique_ptr<TSourceWalk> Walk;
};

TNamedSource NameSource(const TVFSFile& a, const std::string& raw) {
  TNamedSource s{raw, CleanSourcePath(raw), TDiskKind::Missing, nullptr};
  s.Kind = a.Fs().Kind(s.Clean);
  if (s.Kind == TDiskKind::Directory) s.Walk = std::make_unique<TSourceWalk>(a.Fs(), s.Clean);
  return s;
}

// A source that is missing or of an unsuitable kind only earns a warning. A folder name that can't
// be encoded throws instead, and AddSources records that as an error before going on with the next
// source.
void AddOneSource(TVFSFile& a, int32_t target, const TNamedSource& s, TAddReport& report) {
  if (s.Kind == TDiskKind::Missing) {
    report.Warnings.push_back("Skipped \"" + s.Raw + "\": it does not exist");
  } else if (s.Walk) {
    std::string name = Utf8Of(PathFromUtf8(s.Clean).filename());
    auto cp = Utf8ToCp1252(name);
    if (!cp) throw EVFSError("\"" + name + "\" has characters with no Windows-1252 form", ErrorKind::NameNotAllowed);
    uint32_t dir = a.Tree->FindOrCreateDir(target, *cp);
    a.Tree->AddWalkedFolder(int32_t(dir), *s.Walk, &report);
  } else if (s.Kind != TDiskKind::File) {
    report.Warnings.push_back("Skipped \"" + s.Raw + "\": not a regular file or folder");
  } else {
    a.Tree->AddFile(target, s.Clean);
  }
}

// The directory an add goes into, or the reason it can't.
std::optional<int32_t> AddTarget(const TVFSFile& a, const std::string& targetPath, TRequestOutcome& out) {
  // -1 stands for the top level and is a valid result; only nullopt means failure, so callers must
  // test the optional and not the number.
  if (targetPath.empty()) return -1;
  uint32_t node = a.Tree->FindPath(targetPath);
  if (node == NotFound || !HasAttr(a.Tree->Node(node).Entry->Attribs, vfaDirectory)) {
    out.Errors.push_back("\"" + ShownArchivePath(targetPath) + "\" is not a directory of the archive");
    return std::nullopt;
  }
  return int32_t(node);
}

std::vector<TNamedSource> NameSources(const TVFSFile& a, const std::vector<std::string>& sources, uint64_t* files) {
  std::vector<TNamedSource> named;
  for (const auto& raw : sources) {
    named.push_back(NameSource(a, raw));
    // A source that isn't a folder counts as one file, even when it is missing. AddReplacements
    // passes null because it needs no total.
    if (files) *files += named.back().Walk ? named.back().Walk->FileCount() : 1;
  }
  return named;
}

// Child slots can hold NotFound or nodes no longer live, and both are passed over. Directories
// count as entries too: one file beside a subdirectory of two files gives 1 + (1 + 2) = 4.
uint64_t EntriesBelow(const TVFSTree& tree, uint32_t node) {
  uint64_t count = 0;
  for (uint32_t child : tree.Node(node).Children)
    if (child != NotFound && tree.Node(child).IsLive()) count += 1 + EntriesBelow(tree, child);
  return count;
}

corvanta::Replacement ReplacementOf(const TVFSTree& tree, uint32_t node) {
  corvanta::Replacement r;
  r.Path = tree.Node(node).Path;
  r.Directory = HasAttr(tree.Node(node).Entry->Attribs, vfaDirectory);
  if (r.Directory) r.EntriesBelow = EntriesBelow(tree, node);
  return r;
}

std::optional<std::string> StoredNameOf(const std::string& hostPath) {
  return Utf8ToCp1252(Utf8Of(PathFromUtf8(hostPath).filename()));
}

// A file lands on whatever is stored under its name; a folder merges into a
// stored directory of its name and lands nowhere else (a stored file in its
// way is refused by the add itself).
void CollectReplacements(const TVFSTree& tree, int32_t directory, const TSourceNode& folder,
                         std::vector<corvanta::Replacement>& found) {
  for (const TSourceNode& item : folder.Children) {
    auto name = StoredNameOf(item.Path);
    // A name with no Windows-1252 form can't match a stored one, so it replaces nothing.
    if (!name) continue;
    const uint32_t stored = tree.FindChild(*name, directory);
    if (stored == NotFound) continue;
    const bool storedDirectory = HasAttr(tree.Node(stored).Entry->Attribs, vfaDirectory);
    // A file whose name belongs to a stored directory is reported as well, and ReplacementOf then
    // adds how many entries would go with it.
    if (item.Kind == TListedKind::File) found.push_back(ReplacementOf(tree, stored));
    if (item.Kind == TListedKind::Folder && storedDirectory)
      CollectReplacements(tree, int32_t(stored), item, found);
  }
}

// Hangs the named sources under a made-up top node, so one recursion handles them and the contents
// of their folders alike. The children are copied because the add still needs the walk. Missing
// and unsuitable sources are left out, as they store nothing.
std::vector<corvanta::Replacement> Replacements(const TVFSFile& a, int32_t target, const std::vector<TNamedSource>& named) {
  std::vector<corvanta::Replacement> found;
  TSourceNode top;
  for (const TNamedSource& source : named) {
    if (source.Walk) {
      TSourceNode folder;
      folder.Path = source.Clean;
      folder.Kind = TListedKind::Folder;
      folder.Children = source.Walk->Root().Children;
      top.Children.push_back(std::move(folder));
    } else if (source.Kind == TDiskKind::File) {
      top.Children.push_back(TSourceNode{source.Clean, TListedKind::File, {}, {}});
    }
  }
  CollectReplacements(*a.Tree, target, top, found);
  return found;
}

// Keeps the stored paths the add was told to keep, and records the rest as
// they are replaced.
std::function<bool(uint32_t)> ReplaceHook(const TVFSTree& tree, const corvanta::AddOptions& options,
                                          TRequestOutcome& out) {
  // The lambda holds references to the tree, the options and the outcome, so it must be removed
  // before any of them goes away. It describes the existing entry before returning true, while the
  // node still shows what is being replaced.
  return [&tree, &options, &out](uint32_t existing) {
    const std::string& path = tree.Node(existing).Path;
    for (const std::string& kept : options.Keep)
      if (SameNameAscii(kept, path)) return false;
    out.Replaced.push_back(ReplacementOf(tree, existing));
    return true;
  };
}

}  // namespace

std::vector<corvanta::Replacement> AddReplacements(const TVFSFile& a, const std::string& targetPath,
                                                   const std::vector<std::string>& sources) {
  // The reason for a bad target is dropped here; the caller just gets an empty list.
  TRequestOutcome unused;
  const std::optional<int32_t> target = AddTarget(a, targetPath, unused);
  if (!target) return {};
  return Replacements(a, *target, NameSources(a, sources, nullptr));
}

TRequestOutcome AddSources(TVFSFile& a, const std::string& targetPath, const std::vector<std::string>& sources,
                           const TRequestControl& control, const corvanta::AddOptions& options) {
  TRequestOutcome out;
  if (Refused(a, out)) return out;
  const std::optional<int32_t> found = AddTarget(a, targetPath, out);
  if (!found) return out;
  const int32_t target = *found;
  std::vector<TNamedSource> named = NameSources(a, sources, &out.Total);
  if (options.ReplaceNothing) {
    // This check comes before the hook is installed and before anything is written. On a conflict,
    // Replaced tells the caller what stood in the way; otherwise it is still empty when the hook
    // starts filling it.
    out.Replaced = Replacements(a, target, named);
    if (!out.Replaced.empty()) {
      out.Errors.emplace_back("the add would replace " + std::to_string(out.Replaced.size()) +
                                  (out.Replaced.size() == 1 ? " stored entry" : " stored entries") +
                                  "; nothing was changed",
                              ErrorKind::Exists);
      return out;
    }
  }
  a.Tree->MayReplace = ReplaceHook(*a.Tree, options, out);
  // Clears the hook on every way out, exceptions included, since it refers to the local outcome.
  struct THookOff {
    TVFSTree& t;
    ~THookOff() { t.MayReplace = nullptr; }
  } off{*a.Tree};
  TAddReport report;
  RunChange(a, out, control, [&] {
    for (const TNamedSource& source : named) {
      if (control.StopRequested && control.StopRequested()) throw TStopRequested{};
      // The order of the handlers matters: EVFSIoError is also an EVFSError, so without the first
      // one a failed write would be recorded as a refused source and RunChange would commit
      // instead of rolling back.
      try {
        AddOneSource(a, target, source, report);
      } catch (const EVFSIoError&) {
        throw;
      } catch (const EVFSError& e) {
        report.Errors.push_back(e);
      }
    }
  });
  out.Warnings.insert(out.Warnings.end(), report.Warnings.begin(), report.Warnings.end());
  // The report is merged after a stop or rollback too. Its errors go in front, so a rollback
  // message already in the outcome stays behind the refusals that came before it.
  out.Errors.insert(out.Errors.begin(), report.Errors.begin(), report.Errors.end());
  return out;
}

TRequestOutcome DeleteNodes(TVFSFile& a, const std::vector<uint32_t>& nodes, const TRequestControl& control) {
  TRequestOutcome out;
  if (Refused(a, out)) return out;
  out.Total = nodes.size();
  RunChange(a, out, control, [&] {
    for (uint32_t node : nodes) {
      if (control.StopRequested && control.StopRequested()) throw TStopRequested{};
      // A directory deleted earlier in this request took its children along.
      if (node < a.Tree->Count() && a.Tree->Node(node).IsLive()) a.Tree->DeleteNode(node, false);
      // Counted for nodes passed over too, so a request that isn't stopped ends with Done equal to
      // Total.
      ++out.Done;
      if (control.Progress) control.Progress(out.Done, out.Total);
    }
  });
  return out;
}

// All paths are resolved before the first deletion. With "a" and "a\b" both listed, "a\b" is found
// here and later passed over as already gone, not reported as missing. Missing paths don't hold up
// the others, and Total counts only those found.
TRequestOutcome DeletePaths(TVFSFile& a, const std::vector<std::string>& paths, const TRequestControl& control) {
  std::vector<uint32_t> nodes;
  std::vector<corvanta::Problem> missing;
  for (const auto& p : paths) {
    uint32_t node = a.Tree->FindPath(p);
    if (node == NotFound)
      missing.emplace_back("\"" + ShownArchivePath(p) + "\" is not stored in the archive", ErrorKind::NotFound);
    else
      nodes.push_back(node);
  }
  TRequestOutcome out = DeleteNodes(a, nodes, control);
  out.Errors.insert(out.Errors.begin(), missing.begin(), missing.end());
  return out;
}

TRequestOutcome DefragmentRequest(TVFSFile& a, const TRequestControl& control) {
  TRequestOutcome out;
  if (Refused(a, out)) return out;
  if (WorkOutSpaceFigures(a).FragFiles == 0) {
    out.Unneeded = true;
    return out;
  }
  // Progress is measured in tree positions, not in files stored, so Total is the node count and
  // Done follows the position reported. A run that wasn't stopped sets Done to Total itself,
  // whatever position came last.
  out.Total = a.Tree->Count();
  try {
    std::unique_ptr<TPrefixDigest> digest = DefragmentArchive(
        a, control.StopRequested,
        [&](uint32_t position, uint32_t) {
          out.Done = position;
          if (control.Progress) control.Progress(position, out.Total);
        },
        control.CommitEveryBytes);
    out.Stopped = control.StopRequested && control.StopRequested();
    if (!out.Stopped) out.Done = out.Total;
    a.Tree->ForgetDirectoryData();
    // Reached after a stop as well, so the moves finished by then are committed. The digest handed
    // back by the defragmentation goes along with this last header.
    a.WriteHeader(false, digest.get());
  } catch (const EVFSError& e) {
    // Moves write past the gathered pages once their old bytes are
    // journaled, so a failed write may have changed the file with nothing
    // pending: it rolls back too.
    if (a.PendingChangeBytes() > 0 || dynamic_cast<const EVFSIoError*>(&e))
      RollBackAfter(a, e, out);
    else
      out.Errors.push_back(e);
  }
  return out;
}

// AddFile gets the parent directory and the disk path but no stored name, so the copy has to carry
// the file name of the entry it is meant to replace.
TRequestOutcome ReaddEditedCopy(TVFSFile& a, const std::string& storedPath, const std::string& diskPath) {
  TRequestOutcome out;
  if (Refused(a, out)) return out;
  const uint32_t node = a.Tree->FindPath(storedPath);
  if (node == NotFound) {
    out.Errors.push_back("\"" + ShownArchivePath(storedPath) + "\" is no longer stored in the archive");
    return out;
  }
  out.Total = 1;
  RunChange(a, out, {}, [&] {
    try {
      a.Tree->AddFile(a.Tree->Node(node).Parent, diskPath);
    } catch (const EVFSIoError&) {
      throw;
    } catch (const EVFSError& e) {
      // The body ends normally after a refusal, so RunChange goes on to its commit with the error
      // recorded.
      out.Errors.push_back(e);
    }
  });
  return out;
}

}  // namespace vfs
