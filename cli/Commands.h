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
int RunList(const std::string& archive, bool longForm, bool json);
int RunExtract(const std::string& archive, const std::string& destination,
               const std::vector<std::string>& paths);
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
// Built only with libfuse3 (CORVANTA_WITH_FUSE).
int RunMount(const std::string& archive, const std::string& mountPoint, bool readWrite, bool foreground);

// Splits a line into words as a POSIX shell would (quotes, backslashes,
// "#" comments), without expansions. Throws TUsageError on an open quote.
std::vector<std::string> SplitShellWords(const std::string& line);

}  // namespace cli
