// corvanta-cli new: an empty archive with the header the New command writes.
#include <filesystem>
#include <iostream>

#include "CliSupport.h"
#include "Codepage1252.h"
#include "Commands.h"
#include "Geometry.h"
#include "HostPath.h"
#include "VFSFile.h"
#include "VfsErrors.h"

namespace cli {

int RunNew(const std::string& archive, const TNewOptions& o) {
  std::string problem = vfs::GeometryProblem(o.ClusterSize, o.Clusters, o.RootEntries);
  if (!problem.empty()) {
    PrintError(archive, "can't create the archive: " + problem);
    return ExitError;
  }
  auto id = vfs::Utf8ToCp1252(o.Id);
  if (!id) {
    PrintError(archive, "the id has characters with no Windows-1252 form");
    return ExitError;
  }
  if (id->size() > 255) {
    PrintError(archive, "the id may hold at most 255 characters");
    return ExitError;
  }
  std::error_code ec;
  const std::filesystem::path onDisk = vfs::PathFromUtf8(archive);
  if (std::filesystem::exists(onDisk, ec) && !o.Force) {
    PrintError(archive, "the file exists; use --force to replace it");
    return ExitError;
  }
  if (std::filesystem::is_directory(onDisk, ec)) {
    PrintError(archive, "is a folder");
    return ExitError;
  }
  vfs::TVFSFile a;
  a.FileName = archive;
  vfs::SetNewArchiveHeader(a.Header, uint32_t(o.ClusterSize), uint32_t(o.Clusters),
                           int32_t(o.RootEntries), *id);
  a.CreateNew();
  a.Close();
  return ExitOk;
}

}  // namespace cli
