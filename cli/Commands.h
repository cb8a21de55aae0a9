// One function per command; each returns the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvanta/Archive.h"

namespace cli {

using TNewOptions = corvanta::NewArchive;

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
// Prints each replaced entry; with noReplace, replaces nothing and changes nothing.
int AddRequest(corvanta::Archive& a, const std::string& toDir, const std::vector<std::string>& sources,
               bool noReplace = false);
int DeleteRequest(corvanta::Archive& a, const std::vector<std::string>& paths);
int RunAdd(const std::string& archive, const std::string& toDir, const std::vector<std::string>& sources,
           bool noReplace);
int RunDelete(const std::string& archive, const std::vector<std::string>& paths);
int DefragRequest(corvanta::Archive& a);
int RunDefrag(const std::string& archive);
int RunCheck(const std::string& archive, bool json);
int RunRepair(const std::string& archive, bool dryRun);
// oneTransaction runs the whole script as one change: one commit at its end,
// and a failing line leaves the archive as before the script.
int RunBatch(const std::string& archive, const std::string& script, bool oneTransaction);
// Prints the stored paths that continue typed to the end of its last name,
// one a line, directories with a "/" after them. Reads only, waits little
// for a lock and prints nothing on errors: the shell asks while one types.
int RunCompletePaths(const std::string& archive, const std::string& typed);
// Built only with libfuse3 (CORVANTA_WITH_FUSE).
int RunMount(const std::string& archive, const std::string& mountPoint, bool readWrite, bool foreground);

// The entries ls and find print, in the given order.
void PrintEntries(const corvanta::Archive& a, const std::vector<uint32_t>& nodes, bool longForm, bool json);
// The entries typed paths or patterns choose; each that chooses nothing is
// reported and sets *status to ExitError.
std::vector<uint32_t> ChosenEntries(const corvanta::Archive& a, const std::vector<std::string>& typed, bool literal,
                                    int* status);
int RunFind(const std::string& archive, const std::vector<std::string>& patterns, const std::string& type,
            bool json);

// mv (the last word is DEST), mkdir and update; the Request forms run on an
// archive a batch holds open.
int MoveRequest(corvanta::Archive& a, const std::vector<std::string>& sourcesAndDest);
int FolderRequest(corvanta::Archive& a, const std::vector<std::string>& paths);
int RunMove(const std::string& archive, const std::vector<std::string>& sourcesAndDest);
int RunMakeFolders(const std::string& archive, const std::vector<std::string>& paths);
struct TUpdateArgs {
  std::string Folder;
  std::string ToDir;
  bool Delete = false;
  bool DryRun = false;
};
int UpdateRequest(corvanta::Archive& a, const TUpdateArgs& args);
int RunUpdate(const std::string& archive, const TUpdateArgs& args);

// diff: exits 0 when the sides agree, 1 when they differ, 2 on trouble.
struct TDiffArgs {
  std::string A, B;
  std::vector<std::string> Paths;
  bool Stat = false;
  bool Json = false;
  bool Dates = false;
  std::string Patch;      // archive to make of what B adds or changes
  std::string Deletions;  // file for the paths B lacks, one a line
  bool Force = false;     // the patch may replace a file
};
int RunDiff(const TDiffArgs& args);
// Applies a patch archive (and the deletions listed in a file) as one transaction.
int RunApply(const std::string& base, const std::string& patch, const std::string& deletionsFile);

// Splits a line into words as a POSIX shell would (quotes, backslashes,
// "#" comments), without expansions. Throws TUsageError on an open quote.
std::vector<std::string> SplitShellWords(const std::string& line);

}  // namespace cli
