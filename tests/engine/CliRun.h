// Runs the command line as a child process and keeps its exit status, its
// standard error and its peak memory.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
  int Code = -1;
  std::string Err;
  long PeakKiB = 0;  // the child's maximum resident set
};

// stdout goes to outPath, stderr to errPath (read back into Err).
inline TCliResult RunCliProcess(const std::vector<std::string>& args, const std::string& outPath,
                                const std::string& errPath) {
  std::vector<std::string> words = {CORVANTA_CLI_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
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
  std::ifstream in(errPath, std::ios::binary);
  r.Err.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

}  // namespace vfs::test
