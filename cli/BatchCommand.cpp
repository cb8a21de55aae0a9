// corvanta-cli batch: one request a line on one open archive, as a session
// of the window makes them; each line its own change, or the whole script one.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "CliSupport.h"
#include "Commands.h"

namespace cli {

// Goes through the line once. inWord tells whether a word has begun, which an empty word string
// can't: '' gives one empty word, while a blank line gives none. Quoted and bare parts that touch
// join, so a'b c'"d" becomes the single word ab cd. A quote still open at the end of the line
// throws TUsageError.
std::vector<std::string> SplitShellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  size_t i = 0;
  auto take = [&](char c) {
    word += c;
    inWord = true;
  };
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '#' && !inWord) {
      // A # begins a comment only where a word would begin, so a#b stays one word.
      break;
    } else if (c == '\\') {
      if (i + 1 < line.size()) take(line[i + 1]);
      // Stepping by two at a closing backslash passes the end of the line, which the loop's test
      // allows for.
      i += 2;
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) throw TUsageError{"unterminated single quote"};
      word += line.substr(i + 1, end - i - 1);
      inWord = true;
      i = end + 1;
    } else if (c == '"') {
      inWord = true;
      ++i;
      for (;;) {
        if (i >= line.size()) throw TUsageError{"unterminated double quote"};
        char d = line[i];
        if (d == '"') {
          ++i;
          break;
        }
        // Inside double quotes a backslash escapes just these four characters; before another it
        // stays as text, so "a\b" gives three characters.
        if (d == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' || line[i + 1] == '`')) {
          word += line[i + 1];
          i += 2;
        } else {
          word += d;
          ++i;
        }
      }
    } else {
      take(c);
      ++i;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

namespace {

// Builds a new parser for the line, so no option or path carries over from an earlier one. words
// must not be empty, as words[0] is read at once; RunScript skips such lines. Wrong usage leaves
// as TUsageError, which RunScript reports with the line's number, while a corvanta::Error passes
// through RunScript to its caller.
int RunLine(corvanta::Archive& a, std::vector<std::string> words) {
  static const std::set<std::string> kinds = {"add", "rm", "mv", "mkdir", "update", "defrag"};
  // Tested ahead of the parser, so an option in first place, such as --help, gets this message
  // too.
  if (!kinds.count(words[0]))
    throw TUsageError{"unknown command \"" + words[0] + "\" (use add, rm, mv, mkdir, update or defrag)"};
  CLI::App app{"batch line"};
  app.require_subcommand(1);
  std::string toDir;
  std::vector<std::string> sources, paths;
  auto* add = app.add_subcommand("add", "store files and folders");
  add->add_option("--to", toDir, "target directory");
  add->add_option("SOURCE", sources)->required();
  bool noReplace = false;
  add->add_flag("--no-replace", noReplace);
  auto* rm = app.add_subcommand("rm", "delete entries");
  rm->add_option("PATH", paths)->required();
  auto* defrag = app.add_subcommand("defrag", "defragment the archive");
  auto* mv = app.add_subcommand("mv", "rename or move entries");
  // At least two values, because the last is DEST: "mv a b dir" hands MoveRequest all three in one
  // list.
  mv->add_option("SOURCE", sources, "entries to move, then DEST")->required()->expected(2, -1);
  auto* mkdir = app.add_subcommand("mkdir", "make directories");
  mkdir->add_option("PATH", paths)->required();
  TUpdateArgs update;
  auto* updateCommand = app.add_subcommand("update", "make a directory hold what a folder holds");
  updateCommand->add_option("FOLDER", update.Folder)->required();
  updateCommand->add_option("--to", update.ToDir);
  updateCommand->add_flag("--delete", update.Delete);
  updateCommand->add_flag("--dry-run", update.DryRun);
  // CLI11 takes a vector's arguments from its back, so "rm x y" has to arrive as y, x, rm.
  std::reverse(words.begin(), words.end());
  try {
    app.parse(words);
  } catch (const CLI::ParseError& e) {
    throw TUsageError{e.what()};
  }
  if (add->parsed()) return AddRequest(a, toDir, sources, noReplace);
  if (rm->parsed()) return DeleteRequest(a, paths);
  if (mv->parsed()) return MoveRequest(a, sources);
  if (mkdir->parsed()) return FolderRequest(a, paths);
  if (updateCommand->parsed()) return UpdateRequest(a, update);
  if (defrag->parsed()) return DefragRequest(a);
  return ExitUsage;
}

// The script's lines in turn, until one fails.
int RunScript(corvanta::Archive& a, std::istream& in) {
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    int status;
    try {
      std::vector<std::string> words = SplitShellWords(line);
      if (words.empty()) continue;
      status = RunLine(a, words);
    } catch (const TUsageError& e) {
      PrintError(a.Path(), "line " + std::to_string(number) + ": " + e.Message);
      return ExitUsage;
    }
    // An interruption isn't the line's failure, so it goes up without the message below.
    if (status == ExitInterrupted) return status;
    if (status != ExitOk) {
      PrintError(a.Path(), "line " + std::to_string(number) + " failed; the script stops here");
      return status;
    }
  }
  return ExitOk;
}

// The whole script as one change: committed once at its end, or not at all.
int RunScriptAsOneChange(corvanta::Archive& a, std::istream& in) {
  corvanta::ChangeGroup group(a);
  int status;
  try {
    status = RunScript(a, in);
    // Inside the try, so that an Error from ending the group leads to the rollback as a failed
    // line does.
    if (status == ExitOk) group.End();
  } catch (const corvanta::Error& e) {
    PrintError(a.Path(), e.what());
    status = ExitStatusOf(e.Kind());
  }
  if (status == ExitOk) return status;
  // Reached with every status but ExitOk, so an interrupted script is rolled back too.
  group.RollBack();
  PrintError(a.Path(), "the batch was rolled back; the archive is as it was before it");
  return status;
}

}  // namespace

// Reads the script from stdin when its name is "-". A script file is opened before the archive, so
// an unreadable one ends the command with the archive still unopened. file is declared outside the
// if because in points to it until the last line is read.
int RunBatch(const std::string& archive, const std::string& script, bool oneTransaction) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (script != "-") {
    file.open(script);
    if (!file) {
      PrintError(archive, "can't read the script \"" + script + "\"");
      return ExitError;
    }
    in = &file;
  }
  auto a = OpenForChanging(archive);
  if (oneTransaction) return RunScriptAsOneChange(*a, *in);
  // No other program changes the archive between the lines.
  corvanta::Archive::Hold changing(*a, corvanta::LockFor::Changing);
  return RunScript(*a, *in);
}

}  // namespace cli
