// Runs the command line as a child process, without a shell between, and
// keeps its exit status, its output and its peak memory.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vfs::test {

// Sanitizers keep freed memory in quarantine and add shadow memory: peak
// figures mean something only without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPeakMemoryMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPeakMemoryMeaningful = false;
#else
constexpr bool kPeakMemoryMeaningful = true;
#endif
#else
constexpr bool kPeakMemoryMeaningful = true;
#endif

struct TCliResult {
  int Code = -1;     // the exit status, or -1 when a signal ended it
  std::string Out;   // read back by RunCliIn only
  std::string Err;
  long PeakKiB = 0;  // the child's maximum resident set
};

namespace cli_run {

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything the child needs is made before the fork: after it, the child
// of a threaded test program may only make system calls.
inline TCliResult Spawn(const std::vector<std::string>& args, const std::string& folder,
                        const std::string& inputPath, const std::string& outPath,
                        const std::string& errPath) {
  std::vector<std::string> words = {CORVANTA_CLI_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    if (!inputPath.empty()) {
      int in = open(inputPath.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(126);
    }
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  TCliResult r;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
  r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.PeakKiB = usage.ru_maxrss;
  r.Err = FileText(errPath);
  return r;
}

}  // namespace cli_run

// stdout goes to outPath, stderr to errPath (read back into Err).
inline TCliResult RunCliProcess(const std::vector<std::string>& args, const std::string& outPath,
                                const std::string& errPath) {
  return cli_run::Spawn(args, "", "", outPath, errPath);
}

// Runs the command line from folder, as a user would: relative paths in the
// arguments and the input are the folder's. stdin comes from input when
// given; stdout and stderr are kept in the folder as .out and .err.
inline TCliResult RunCliIn(const std::filesystem::path& folder, const std::vector<std::string>& args,
                           const std::string& input = "") {
  const std::string out = (folder / ".out").string(), err = (folder / ".err").string();
  TCliResult r = cli_run::Spawn(args, folder.string(), input, out, err);
  r.Out = cli_run::FileText(out);
  return r;
}

}  // namespace vfs::test
