/*
 * Answers --help and --version by scanning argv itself, so no QApplication is needed. The first of
 * them found decides the text and gives status 0; with neither, nullopt lets the caller go on.
 */
#include "ProgramOptions.h"

#include <string_view>

#include "CorvantaVersion.h"

namespace {

// Laid out as help2man reads it: the manual page is made from this text.
constexpr std::string_view kHelp =
    "Usage: corvanta [OPTION]... [ARCHIVE | nothread]\n"
    "Opens, browses and edits .vfs game archives and the .ht hash lists beside them.\n"
    "\n"
    "With ARCHIVE, the window opens that archive at start; with nothread, it runs\n"
    "every request on its own thread instead of a worker's.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Qt's own options, such as -platform and -style, are taken too.\n"
    "corvanta-cli does the same work from scripts and terminals.\n";

}  // namespace

std::optional<int> AnswerTerminalOptions(int argc, char** argv, std::ostream& out) {
  // Other arguments are passed over, so "corvanta a.vfs --version" still prints the version, while
  // "corvanta -- --version" does not.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;  // what follows are file names
    if (arg == "--help" || arg == "-h") {
      out << kHelp;
      return 0;
    }
    if (arg == "--version") {
      out << "corvanta " CORVANTA_VERSION "\n";
      return 0;
    }
  }
  return std::nullopt;
}
