// The commands that change an archive: add, rm and batch.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "CliSupport.h"
#include "Codepage1252.h"
#include "Commands.h"
#include "SafePath.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// Ends a request with its header write; a failed write is reported and the
// archive salvaged so it reopens.
template <typename Body>
int RunRequest(vfs::TVFSFile& a, Body&& body) {
  int status;
  try {
    status = body();
    a.WriteHeader(false);
  } catch (const vfs::EVFSIoError& e) {
    PrintError(a.FileName, e.what());
    SalvageAfterWriteFailure(a);
    return ExitError;
  }
  return status;
}

std::string CleanSourcePath(const std::string& source) {
  std::string p = fs::path(source).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

int AddRequest(vfs::TVFSFile& a, const std::string& toDir, const std::vector<std::string>& sources) {
  int32_t target = -1;
  if (!toDir.empty()) {
    std::string reason;
    auto path = vfs::ArchivePathFromUser(toDir, &reason);
    if (!path) throw vfs::EVFSError(reason);
    if (!path->empty()) {
      uint32_t node = a.Tree->FindPath(*path);
      if (node == vfs::NotFound || !vfs::HasAttr(a.Tree->Node(node).Entry->Attribs, vfs::vfaDirectory)) {
        PrintError(a.FileName, "\"" + toDir + "\" is not a directory of the archive");
        return ExitError;
      }
      target = int32_t(node);
    }
  }
  return RunRequest(a, [&] {
    int status = ExitOk;
    vfs::TAddReport report;
    for (const auto& raw : sources) {
      std::string source = CleanSourcePath(raw);
      std::error_code ec;
      fs::file_status st = fs::status(source, ec);
      try {
        if (!fs::exists(st)) {
          report.Warnings.push_back("Skipped \"" + raw + "\": it does not exist");
        } else if (fs::is_directory(st)) {
          std::string name = fs::path(source).filename().string();
          auto cp = vfs::Utf8ToCp1252(name);
          if (!cp) throw vfs::EVFSError("\"" + name + "\" has characters with no Windows-1252 form");
          uint32_t dir = a.Tree->FindOrCreateDir(target, *cp);
          a.Tree->AddDirectory(int32_t(dir), source, &report);
        } else if (!fs::is_regular_file(st)) {
          report.Warnings.push_back("Skipped \"" + raw + "\": not a regular file or folder");
        } else {
          a.Tree->AddFile(target, source);
        }
      } catch (const vfs::EVFSIoError&) {
        throw;
      } catch (const vfs::EVFSError& e) {
        report.Errors.push_back(e.what());
      }
    }
    for (const auto& w : report.Warnings) PrintWarning(a.FileName, w);
    for (const auto& e : report.Errors) PrintError(a.FileName, e);
    if (!report.Errors.empty()) status = ExitError;
    return status;
  });
}

int DeleteRequest(vfs::TVFSFile& a, const std::vector<std::string>& paths) {
  return RunRequest(a, [&] {
    int status = ExitOk;
    for (const auto& p : paths) {
      uint32_t node = FindUserPath(a, p);
      if (node == vfs::NotFound) {
        PrintError(a.FileName, "\"" + p + "\" is not stored in the archive");
        status = ExitError;
        continue;
      }
      a.Tree->DeleteNode(node, false);
    }
    return status;
  });
}

int RunAdd(const std::string& archive, const std::string& toDir, const std::vector<std::string>& sources) {
  auto a = OpenForChanging(archive);
  return AddRequest(*a, toDir, sources);
}

int RunDelete(const std::string& archive, const std::vector<std::string>& paths) {
  auto a = OpenForChanging(archive);
  return DeleteRequest(*a, paths);
}

}  // namespace cli
