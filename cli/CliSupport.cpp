/*
 * Carries a command from process start to exit status: it prepares arguments and streams, opens
 * the archive with its warnings told, and turns the engine's outcome into messages and a status. A
 * TProcessSetup has to exist before the arguments are read and as long as argv is used, since on
 * Windows argv points into it. A changing request creates a TStopOnSignals, passes its Control to
 * the engine and hands the outcome to ReportOutcome. The stop flag and the signal handlers belong
 * to the whole process, so such requests must run one at a time.
 */
#include "CliSupport.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include "TextOutput.h"
#else
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>

#include <cstdio>
#include <iostream>


namespace cli {

namespace {

// Engine messages often name the archive already.
std::string Prefix(const std::string& archive, const std::string& message) {
  // rfind from position 0 tests whether the message starts with the archive's name, in which case
  // the name isn't printed twice.
  if (archive.empty() || message.rfind(archive, 0) == 0) return "";
  return archive + ": ";
}

}  // namespace

#ifdef _WIN32

TProcessSetup::TProcessSetup(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return;
  for (int i = 0; i < count; ++i) arguments_.push_back(corvanta::Utf8FromWide(wide[i]));
  LocalFree(wide);
  // A second loop, because growing arguments_ can move its strings and leave earlier pointers
  // dangling.
  for (auto& a : arguments_) pointers_.push_back(a.data());
  // argv[argc] must be null, as in an ordinary argv.
  pointers_.push_back(nullptr);
  argc = count;
  argv = pointers_.data();
  RouteTextOutput();
  // The progress bar redraws its line with VT sequences.
  DWORD mode = 0;
  HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  // GetConsoleMode fails when stderr is redirected, so only a real console's mode is changed, with
  // its other flags kept.
  if (GetConsoleMode(console, &mode)) SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  // cat writes stored bytes through the C runtime's stdout.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
}

#else

TProcessSetup::TProcessSetup(int&, char**&) { std::signal(SIGXFSZ, SIG_IGN); }

#endif

void PrintError(const std::string& archive, const std::string& message) {
  std::cerr << "corvanta-cli: " << Prefix(archive, message) << message << "\n";
}

void PrintWarning(const std::string& archive, const std::string& message) {
  std::cerr << "corvanta-cli: warning: " << Prefix(archive, message) << message
            << "\n";
}

// Asked to stop is an interruption; a locked archive, like every other
// refusal or failure, is an error.
int ExitStatusOf(corvanta::ErrorKind kind) {
  return kind == corvanta::ErrorKind::Stopped ? ExitInterrupted : ExitError;
}

void PrintNotices(corvanta::Archive& a) {
  for (const std::string& notice : a.TakeNotices()) PrintWarning(a.Path(), notice);
}

namespace {

std::unique_ptr<corvanta::Archive> OpenWith(const std::string& archive, corvanta::Access access) {
  auto a = corvanta::Archive::Open(archive, access);
  PrintNotices(*a);
  for (const auto& d : a->Damage())
    PrintWarning(archive, (d.Path.empty() ? "" : "\"" + d.Path + "\" is damaged: ") + d.Reason);
  return a;
}

}  // namespace

std::unique_ptr<corvanta::Archive> OpenForReading(const std::string& archive) {
  return OpenWith(archive, corvanta::Access::Read);
}

std::unique_ptr<corvanta::Archive> OpenForChanging(const std::string& archive) {
  auto a = OpenWith(archive, corvanta::Access::Change);
  // Comes after OpenWith, so the damage warnings are already printed when this refuses the
  // archive.
  corvanta::RequireChangeable(*a);
  return a;
}

// The lock is taken first, so the notices include what taking it found.
TReading::TReading(corvanta::Archive& a) : hold_(a, corvanta::LockFor::Reading) { PrintNotices(a); }

std::string StoredPath(const std::string& typedPath) {
  std::string reason;
  auto path = corvanta::StoredPathFromTyped(typedPath, &reason);
  if (!path) throw corvanta::Error(reason, corvanta::ErrorKind::NameNotAllowed);
  return *path;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}


namespace {

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(2) == 1;
#endif
}

}  // namespace

TProgressBar::TProgressBar(uint64_t total) : total_(total), enabled_(StderrIsTerminal()) {}

TProgressBar::~TProgressBar() {
  if (enabled_ && done_ > 0) std::cerr << "\r\033[K" << std::flush;
}

void TProgressBar::Step(const std::string& label) {
  ++done_;
  if (enabled_) Draw(label);
}

void TProgressBar::Draw(const std::string& label) {
  constexpr int kWidth = 30;
  // Multiplies before dividing to keep the fraction: 10 of 40 steps fill 300 / 40 = 7 cells. A
  // total of 0 shows a full bar instead of dividing by zero.
  int filled = total_ ? int(done_ * kWidth / total_) : kWidth;
  std::string bar(size_t(filled), '#');
  // Pads to 30 cells, and also cuts the bar back should more steps come than total_.
  bar.resize(kWidth, ' ');
  std::string shown = label;
  if (label.size() > 40) {
    // Cut at a character's start: a UTF-8 character's middle shows as garbage.
    size_t from = label.size() - 37;
    while (from < label.size() && (static_cast<unsigned char>(label[from]) & 0xC0) == 0x80) ++from;
    // At most 37 bytes of the label's end follow the dots, keeping the text within 40 bytes.
    shown = "..." + label.substr(from);
  }
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", total_ ? int(done_ * 100 / total_) : 100);
  std::cerr << "\r\033[K[" << bar << "] " << percent << " " << shown << std::flush;
}

namespace {

// Set from a signal handler, which may run on any of the process's threads,
// and read on another: a lock-free atomic is safe for both.
std::atomic<int> stopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void RequestStop(int) { stopRequested.store(1, std::memory_order_relaxed); }
#ifdef _WIN32
// Windows resets a handler to the default before calling it, as
// SA_RESETHAND does, so a second Ctrl-C ends the program.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

}  // namespace

TStopOnSignals::TStopOnSignals() {
  // Cleared before the handlers are installed: an earlier request's stop is forgotten, and a
  // signal arriving during the set-up isn't lost.
  stopRequested.store(0);
#ifdef _WIN32
  for (int s : kStopSignals) std::signal(s, RequestStop);
#else
  struct sigaction sa {};
  sa.sa_handler = RequestStop;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
#endif
}

TStopOnSignals::~TStopOnSignals() {
  // Sets the default action, not the handlers found earlier, so a nested object would disarm the
  // outer one.
  for (int s : kStopSignals) std::signal(s, SIG_DFL);
}

bool TStopOnSignals::Requested() { return stopRequested != 0; }

corvanta::Control TStopOnSignals::Control() const {
  corvanta::Control c;
  // Captures nothing and reads the process-wide flag, so the Control stays valid after this object
  // is gone.
  c.StopRequested = [] { return stopRequested != 0; };
  return c;
}

int ReportOutcome(corvanta::Archive& a, const corvanta::Outcome& outcome) {
  PrintNotices(a);
  for (const auto& w : outcome.Warnings) PrintWarning(a.Path(), w);
  for (const auto& e : outcome.Errors) PrintError(a.Path(), e);
  // Failure outranks a stop, and the first error decides the status: kind Stopped gives 130,
  // another kind or an empty list gives 1. A request that is Ok but stopped early also gives 130.
  if (!outcome.Ok()) return outcome.Errors.empty() ? ExitError : ExitStatusOf(outcome.Errors.front().Kind);
  return outcome.Stopped ? ExitInterrupted : ExitOk;
}

}  // namespace cli
