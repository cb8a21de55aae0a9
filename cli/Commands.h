// One function per command; each returns the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vfs {
class TVFSFile;
}

namespace cli {

struct TNewOptions {
  uint64_t ClusterSize = 4096;
  uint64_t Clusters = 12800;
  uint64_t RootEntries = 64;
  std::string Id;
  bool Force = false;
};

int RunNew(const std::string& archive, const TNewOptions& options);
int RunInfo(const std::string& archive);
struct TListOptions {
  bool Long = false;
  bool Json = false;
  bool Literal = false;  // PATH arguments are never patterns
};
int RunList(const std::string& archive, const std::vector<std::string>& paths, const TListOptions& options);
struct TExtractArgs {
  bool Literal = false;      // PATH arguments are never patterns
  bool KeepPartial = false;  // a damaged file leaves NAME.partial
};
int RunExtract(const std::string& archive, const std::string& destination,
               const std::vector<std::string>& paths, const TExtractArgs& args);
int RunCat(const std::string& archive, const std::string& path);

// Requests on an open archive; each ends with its own header write.
int AddRequest(vfs::TVFSFile& a, const std::string& toDir, const std::vector<std::string>& sources);
int DeleteRequest(vfs::TVFSFile& a, const std::vector<std::string>& paths);
int RunAdd(const std::string& archive, const std::string& toDir, const std::vector<std::string>& sources);
int RunDelete(const std::string& archive, const std::vector<std::string>& paths);
int DefragRequest(vfs::TVFSFile& a);
int RunDefrag(const std::string& archive);
int RunCheck(const std::string& archive, bool json);
int RunRepair(const std::string& archive, bool dryRun);
int RunBatch(const std::string& archive, const std::string& script);
// Prints the stored paths that continue typed to the end of its last name,
// one a line, directories with a "/" after them. Reads only, waits little
// for a lock and prints nothing on errors: the shell asks while one types.
int RunCompletePaths(const std::string& archive, const std::string& typed);
// Built only with libfuse3 (CORVANTA_WITH_FUSE).
int RunMount(const std::string& archive, const std::string& mountPoint, bool readWrite, bool foreground);

// The entries ls and find print, in the given order.
void PrintEntries(const vfs::TVFSFile& a, const std::vector<uint32_t>& nodes, bool longForm, bool json);
// The entries typed paths or patterns choose; each that chooses nothing is
// reported and sets *status to ExitError.
std::vector<uint32_t> ChosenEntries(const vfs::TVFSFile& a, const std::vector<std::string>& typed, bool literal,
                                    int* status);
int RunFind(const std::string& archive, const std::vector<std::string>& patterns, const std::string& type,
            bool json);

// mv (the last word is DEST), mkdir and update; the Request forms run on an
// archive a batch holds open.
int MoveRequest(vfs::TVFSFile& a, const std::vector<std::string>& sourcesAndDest);
int FolderRequest(vfs::TVFSFile& a, const std::vector<std::string>& paths);
int RunMove(const std::string& archive, const std::vector<std::string>& sourcesAndDest);
int RunMakeFolders(const std::string& archive, const std::vector<std::string>& paths);
struct TUpdateArgs {
  std::string Folder;
  std::string ToDir;
  bool Delete = false;
  bool DryRun = false;
};
int UpdateRequest(vfs::TVFSFile& a, const TUpdateArgs& args);
int RunUpdate(const std::string& archive, const TUpdateArgs& args);

// Splits a line into words as a POSIX shell would (quotes, backslashes,
// "#" comments), without expansions. Throws TUsageError on an open quote.
std::vector<std::string> SplitShellWords(const std::string& line);

}  // namespace cli
