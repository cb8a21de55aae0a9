/*
 * Answers terminal options first, starting the program only when none applied.
 */
#include <iostream>

#include "AppGlobals.h"
#include "ProgramOptions.h"

int main(int argc, char** argv) {
  if (auto status = AnswerTerminalOptions(argc, argv, std::cout)) return *status;
  return RunProgram(argc, argv);
}
