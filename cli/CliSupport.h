// Shared pieces of the command line: opening archives, resolving paths,
// reporting, progress.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CliOutput.h"
#include "Requests.h"
#include "VFSFile.h"

namespace cli {

// Thrown for wrong usage that the argument parser can't see.
struct TUsageError {
  std::string Message;
};

// What the process needs before the arguments are read: on Windows, the
// arguments as UTF-8 (argc and argv then point at its copies), UTF-8 and
// bytes as they are on the console; on POSIX, a file-size limit that fails
// the write with EFBIG, a clean error, instead of ending the program.
class TProcessSetup {
 public:
  TProcessSetup(int& argc, char**& argv);

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};

std::unique_ptr<vfs::TVFSFile> OpenForReading(const std::string& archive);
std::unique_ptr<vfs::TVFSFile> OpenForChanging(const std::string& archive);

// The node of a path typed by the user ("/" or "\" between names);
// NotFound when nothing is stored there. Throws EVFSError for names with no
// Windows-1252 form.
uint32_t FindUserPath(const vfs::TVFSFile& archive, const std::string& userPath);
// Archive path shown to the user: UTF-8 with "/" between names.
std::string ShownPath(const std::string& archivePath);
// A UTF-8 text as a JSON string literal.
std::string JsonString(const std::string& utf8);

// A progress bar on stderr, drawn only when stderr is a terminal.
class TProgressBar {
 public:
  explicit TProgressBar(uint64_t total);
  ~TProgressBar();
  void Step(const std::string& label);

 private:
  void Draw(const std::string& label);
  uint64_t total_;
  uint64_t done_ = 0;
  bool enabled_;
};

// While a changing request runs: Ctrl-C, SIGTERM and SIGHUP ask it to stop
// after the current file (a second one ends the program at once; the
// journal then rolls the change back on the next open).
class TStopOnSignals {
 public:
  TStopOnSignals();
  ~TStopOnSignals();
  TStopOnSignals(const TStopOnSignals&) = delete;
  TStopOnSignals& operator=(const TStopOnSignals&) = delete;
  vfs::TRequestControl Control() const;
  static bool Requested();
};

// Prints a request's warnings and errors; the exit status it means.
int ReportOutcome(const std::string& archive, const vfs::TRequestOutcome& outcome);

}  // namespace cli
