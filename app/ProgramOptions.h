// The options the program answers on the terminal, before any window or
// display exists: --help and --version print and end it. Everything else
// is left to Qt's own options and to the window (an archive to open).
#pragma once

#include <optional>
#include <ostream>

// The exit status when the arguments ask only for text, written to out;
// nullopt when the window is to open.
std::optional<int> AnswerTerminalOptions(int argc, char** argv, std::ostream& out);
