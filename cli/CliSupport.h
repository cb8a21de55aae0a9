// Shared pieces of the command line: opening archives, resolving paths,
// reporting, progress.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CliOutput.h"
#include "corvanta/Archive.h"
#include "corvanta/Error.h"
#include "corvanta/Names.h"
#include "corvanta/Outcomes.h"

namespace cli {

// Thrown for wrong usage that the argument parser can't see.
struct TUsageError {
  std::string Message;
};

// What the process needs before the arguments are read: on Windows, the
// arguments as UTF-8 (argc and argv then point at its copies) and the text
// streams through TTextOutput; on POSIX, a file-size limit that fails
// the write with EFBIG, a clean error, instead of ending the program.
class TProcessSetup {
 public:
  TProcessSetup(int& argc, char**& argv);

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};

// The exit status of an error of this kind.
int ExitStatusOf(corvanta::ErrorKind kind);

// Open the archive, telling of its damage and of what opening found.
std::unique_ptr<corvanta::Archive> OpenForReading(const std::string& archive);
// Throws Error (ReadOnly) when damage keeps the archive from changing.
std::unique_ptr<corvanta::Archive> OpenForChanging(const std::string& archive);
// Warns of what taking the archive's lock found (an interrupted change rolled back).
void PrintNotices(corvanta::Archive& a);

// The archive's shared lock around a run of reads, with its notices told.
class TReading {
 public:
  explicit TReading(corvanta::Archive& a);

 private:
  corvanta::Archive::Hold hold_;
};

// A typed path's stored form; throws Error (NameNotAllowed) for a name with
// no Windows-1252 form.
std::string StoredPath(const std::string& typedPath);
// Archive path shown to the user: UTF-8 with "/" between names.
using corvanta::ShownPath;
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
  corvanta::Control Control() const;
  static bool Requested();
};

// Prints a request's notices, warnings and errors; the exit status it means.
int ReportOutcome(corvanta::Archive& a, const corvanta::Outcome& outcome);

}  // namespace cli
