// What every part of the command line reports with: its exit statuses and
// its error and warning lines on stderr. Needs no engine header, so the
// mount uses it too.
#pragma once

#include <string>

namespace cli {

constexpr int ExitOk = 0;
constexpr int ExitError = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;

void PrintError(const std::string& archive, const std::string& message);
void PrintWarning(const std::string& archive, const std::string& message);

}  // namespace cli
