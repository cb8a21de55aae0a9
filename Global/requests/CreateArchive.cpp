#include "CreateArchive.h"

#include "Codepage1252.h"
#include "Geometry.h"
#include "HashFile.h"
#include "VFSFile.h"
#include "VfsErrors.h"

namespace vfs {

void CreateArchive(const std::string& path, const TNewArchiveSpec& spec, TFileSystem& fs) {
  const std::string problem = GeometryProblem(spec.ClusterSize, spec.Clusters, spec.RootEntries);
  if (!problem.empty()) throw EVFSError(path + ": can't create the archive: " + problem);
  auto id = Utf8ToCp1252(spec.Id);
  if (!id) throw EVFSError(path + ": the id has characters with no Windows-1252 form", ErrorKind::NameNotAllowed);
  if (id->size() > 255) throw EVFSError(path + ": the id may hold at most 255 characters", ErrorKind::NameTooLong);
  const TDiskKind kind = fs.Kind(path);
  if (kind == TDiskKind::Directory) throw EVFSError(path + " is a folder", ErrorKind::Exists);
  if (kind != TDiskKind::Missing && !spec.Force)
    throw EVFSError(path + ": the file exists; use --force to replace it", ErrorKind::Exists);
  TVFSFile a;
  a.FileName = path;
  SetNewArchiveHeader(a.Header, uint32_t(spec.ClusterSize), uint32_t(spec.Clusters), int32_t(spec.RootEntries),
                      *id);
  a.CreateNew(&fs);
  a.Close();
  // An old file's hash list would describe entries the new archive lacks.
  if (kind != TDiskKind::Missing) fs.Remove(HashFileNameOf(path));
}

}  // namespace vfs
