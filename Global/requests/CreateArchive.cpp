#include "CreateArchive.h"

#include "Codepage1252.h"
#include "FileInterface.h"
#include "Geometry.h"
#include "VFSFile.h"

namespace vfs {

namespace {

// The id as the header stores it, or the reason it can't be stored.
std::string StoredId(const std::string& path, const std::string& typed) {
  std::optional<std::string> id = Utf8ToCp1252(typed);
  if (!id) throw EVFSError(path + " can't be created: the id has characters with no Windows-1252 form");
  if (id->size() > IDStringLength - 1)
    throw EVFSError(path + " can't be created: the id may hold at most 255 characters");
  return *id;
}

}  // namespace

void CreateArchive(const std::string& path, const TNewArchiveSpec& spec, TFileSystem& fs) {
  const std::string problem = GeometryProblem(spec.ClusterSize, spec.Clusters, spec.RootEntries);
  if (!problem.empty()) throw EVFSError(path + " can't be created: " + problem);
  const std::string id = StoredId(path, spec.Id);
  switch (fs.Kind(path)) {
    case TDiskKind::Missing: break;
    case TDiskKind::Directory: throw EVFSError(path + " is a folder, so no archive can be created there");
    default:
      if (!spec.Force) throw EArchiveExists(path + " exists already and was left as it is");
  }
  TVFSFile a;
  a.FileName = path;
  SetNewArchiveHeader(a.Header, uint32_t(spec.ClusterSize), uint32_t(spec.Clusters),
                      int32_t(spec.RootEntries), id);
  a.CreateNew(&fs);
  a.Close();
}

}  // namespace vfs
