#include "Requests.h"

#include "PrefixDigest.h"

#include <filesystem>
#include <system_error>

#include "Codepage1252.h"
#include "Defragment.h"
#include "HostPath.h"
#include "PrefixDigest.h"
#include "RequestRun.h"
#include "SpaceMap.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

namespace fs = std::filesystem;

namespace {

std::string Shown(const std::string& archivePath) {
  std::string s = Cp1252ToUtf8(archivePath);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string CleanSourcePath(const std::string& source) {
  std::string p = Utf8Of(PathFromUtf8(source).lexically_normal());
  while (p.size() > 1 && (p.back() == '/' || p.back() == char(fs::path::preferred_separator))) p.pop_back();
  return p;
}

// The files a folder holds, as the add will find them: links to folders
// are not followed.
uint64_t CountFiles(const fs::path& folder) {
  uint64_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_symlink(kind) && it->is_directory(kind)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(kind)) ++n;
  }
  return n;
}

void AddOneSource(TVFSFile& a, int32_t target, const std::string& raw, TRequestOutcome& out,
                  TAddReport& report) {
  const std::string source = CleanSourcePath(raw);
  std::error_code ec;
  fs::file_status st = fs::status(PathFromUtf8(source), ec);
  if (!fs::exists(st)) {
    report.Warnings.push_back("Skipped \"" + raw + "\": it does not exist");
  } else if (fs::is_directory(st)) {
    std::string name = Utf8Of(PathFromUtf8(source).filename());
    auto cp = Utf8ToCp1252(name);
    if (!cp) throw EVFSError("\"" + name + "\" has characters with no Windows-1252 form");
    uint32_t dir = a.Tree->FindOrCreateDir(target, *cp);
    a.Tree->AddDirectory(int32_t(dir), source, &report);
  } else if (!fs::is_regular_file(st)) {
    report.Warnings.push_back("Skipped \"" + raw + "\": not a regular file or folder");
  } else {
    a.Tree->AddFile(target, source);
  }
  (void)out;
}

}  // namespace

TRequestOutcome AddSources(TVFSFile& a, const std::string& targetPath, const std::vector<std::string>& sources,
                           const TRequestControl& control) {
  TRequestOutcome out;
  if (Refused(a, out)) return out;
  int32_t target = -1;
  if (!targetPath.empty()) {
    uint32_t node = a.Tree->FindPath(targetPath);
    if (node == NotFound || !HasAttr(a.Tree->Node(node).Entry->Attribs, vfaDirectory)) {
      out.Errors.push_back("\"" + Shown(targetPath) + "\" is not a directory of the archive");
      return out;
    }
    target = int32_t(node);
  }
  for (const auto& s : sources) {
    std::error_code ec;
    const fs::path folder = PathFromUtf8(CleanSourcePath(s));
    out.Total += fs::is_directory(folder, ec) ? CountFiles(folder) : 1;
  }
  TAddReport report;
  RunChange(a, out, control, [&] {
    for (const auto& raw : sources) {
      if (control.StopRequested && control.StopRequested()) throw TStopRequested{};
      try {
        AddOneSource(a, target, raw, out, report);
      } catch (const EVFSIoError&) {
        throw;
      } catch (const EVFSError& e) {
        report.Errors.push_back(e.what());
      }
    }
  });
  out.Warnings.insert(out.Warnings.end(), report.Warnings.begin(), report.Warnings.end());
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
      ++out.Done;
      if (control.Progress) control.Progress(out.Done, out.Total);
    }
  });
  return out;
}

TRequestOutcome DeletePaths(TVFSFile& a, const std::vector<std::string>& paths, const TRequestControl& control) {
  std::vector<uint32_t> nodes;
  std::vector<std::string> missing;
  for (const auto& p : paths) {
    uint32_t node = a.Tree->FindPath(p);
    if (node == NotFound)
      missing.push_back("\"" + Shown(p) + "\" is not stored in the archive");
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
    a.WriteHeader(false, digest.get());
  } catch (const EVFSError& e) {
    if (a.PendingChangeBytes() > 0)
      RollBackAfter(a, e.what(), out);
    else
      out.Errors.push_back(e.what());
  }
  return out;
}

TRequestOutcome ReaddEditedCopy(TVFSFile& a, const std::string& storedPath, const std::string& diskPath) {
  TRequestOutcome out;
  if (Refused(a, out)) return out;
  const uint32_t node = a.Tree->FindPath(storedPath);
  if (node == NotFound) {
    out.Errors.push_back("\"" + Shown(storedPath) + "\" is no longer stored in the archive");
    return out;
  }
  out.Total = 1;
  RunChange(a, out, {}, [&] {
    try {
      a.Tree->AddFile(a.Tree->Node(node).Parent, diskPath);
    } catch (const EVFSIoError&) {
      throw;
    } catch (const EVFSError& e) {
      out.Errors.push_back(e.what());
    }
  });
  return out;
}

}  // namespace vfs
