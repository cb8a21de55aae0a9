/*
 * Creates an empty archive, or says why it can't be created. RefusalOf holds the checks, so
 * NewArchiveRefusal reports the same reason that CreateArchive throws.
 */
#include "CreateArchive.h"

#include <optional>

#include "Codepage1252.h"
#include "FileInterface.h"
#include "Geometry.h"
#include "VFSFile.h"

namespace vfs {

namespace {

// The id as the header stores it, or nothing with the reason in why.
std::optional<std::string> StoredId(const std::string& typed, std::string& why) {
  // The length is checked after conversion, when a character is one byte: 200 euro signs are 600
  // bytes as typed but 200 as stored, and pass.
  std::optional<std::string> id = Utf8ToCp1252(typed);
  if (!id)
    why = "the id has characters with no Windows-1252 form";
  else if (id->size() > IDStringLength - 1)
    why = "the id may hold at most 255 characters";
  else
    return id;
  return std::nullopt;
}

struct TRefusal {
  std::string Message;  // empty when the archive may be created
  bool Exists = false;  // a file is there and replacing it wasn't asked for
};

TRefusal RefusalOf(const std::string& path, const TNewArchive& wanted, TFileSystem& fs) {
  const std::string problem = GeometryProblem(wanted.ClusterSize, wanted.Clusters, wanted.RootEntries);
  if (!problem.empty()) return {path + " can't be created: " + problem};
  std::string why;
  if (!StoredId(wanted.Id, why)) return {path + " can't be created: " + why};
  switch (fs.Kind(path)) {
    case TDiskKind::Missing: return {};
    case TDiskKind::Directory: return {path + " is a folder, so no archive can be created there"};
    // Whatever is neither missing nor a folder counts as an existing file, which only Force lets
    // through.
    default:
      if (wanted.Force) return {};
      return {path + " exists already and was left as it is", true};
  }
}

}  // namespace

std::string NewArchiveRefusal(const std::string& path, const TNewArchive& wanted, TFileSystem& fs) {
  return RefusalOf(path, wanted, fs).Message;
}

void CreateArchive(const std::string& path, const TNewArchive& wanted, TFileSystem& fs) {
  const TRefusal refusal = RefusalOf(path, wanted, fs);
  // Tested first, so a caller can catch this case apart from the other refusals.
  if (refusal.Exists) throw EArchiveExists(refusal.Message);
  if (!refusal.Message.empty()) throw EVFSError(refusal.Message);
  std::string why;
  TVFSFile a;
  a.FileName = path;
  // RefusalOf has already converted this same id, so the optional holds a value here.
  SetNewArchiveHeader(a.Header, uint32_t(wanted.ClusterSize), uint32_t(wanted.Clusters),
                      int32_t(wanted.RootEntries), *StoredId(wanted.Id, why));
  a.CreateNew(&fs);
  a.Close();
}

}  // namespace vfs
