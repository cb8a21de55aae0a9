// corvanta-cli: the scriptable twin of the window.
#include <csignal>
#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>
#include <sstream>

#include "CliSupport.h"
#include "Commands.h"
#include "CorvantaVersion.h"
#include "corvanta/Error.h"
#include "corvanta/Text.h"

namespace {

// The unsigned options would take "-1" as 2^64 - 1 and clamp what overflows;
// only digits that fit in 64 bits are numbers here.
const CLI::Validator kWholeNumber(
    [](std::string& text) {
      // CLI11 takes an empty string from a validator as success and any other as the error
      // message.
      uint64_t value = 0;
      // from_chars accepts no sign and no leading blank for an unsigned type, so "-1" and "+1"
      // fail. "12k" stops at the "k", short of the end, and 18446744073709551616 is reported as
      // out of range through ec.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return std::string();
      return "\"" + text + "\" is not a whole number from 0 to 18446744073709551615";
    },
    "");

// --date YYYY-MM-DD: a day the stamp can hold.
const CLI::Validator kStampDay(
    [](std::string& text) {
      // The parts need starting values: a failed read leaves the later ones untouched, and the
      // leap-year test uses year whatever was read.
      int year = 0, month = 0, day = 0;
      char dash1 = 0, dash2 = 0;
      std::istringstream in(text);
      in >> year >> dash1 >> month >> dash2 >> day;
      // Among the years allowed, 2000 is a leap year (divisible by 400) and 2100 is not, so
      // 2100-02-29 is refused.
      const int days[] = {31, (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 29 : 28,
                          31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      // The length and the places of the dashes matter to UseStampDay, which cuts the text at
      // fixed positions: "2024-1-5" reads well as numbers but has only 8 characters. The stream is
      // tested before peek, because peeking at a stream already at its end sets failbit.
      const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' && in && in.peek() == EOF;
      // month is checked before it is used as an index, so days is read at 0 to 11 only. The years
      // are those a DOS date can hold: seven bits counted from 1980, up to 1980 + 127 = 2107.
      if (shaped && dash1 == '-' && dash2 == '-' && month >= 1 && month <= 12 && day >= 1 &&
          day <= days[month - 1] && year >= 1980 && year <= 2107)
        return std::string();
      return "\"" + text + "\" is not a day from 1980-01-01 to 2107-12-31 written YYYY-MM-DD";
    },
    "");

// The check runs during parsing, so a malformed day ends as a usage error before any archive is
// opened.
void StampDayOption(CLI::App* command, std::string& day) {
  command->add_option("--date", day, "stamp changed entries with this day (YYYY-MM-DD)")->check(kStampDay);
}

// Sets the day once for the whole run; without --date the library's own choice stands.
void UseStampDay(const std::string& day) {
  if (day.empty()) return;
  // kStampDay has fixed the places of the parts: "2024-02-29" gives 2024, 2 and 29. stoi reads
  // decimal, so "08" is 8 and not a bad octal number.
  const int year = std::stoi(day.substr(0, 4)), month = std::stoi(day.substr(5, 2)), day_ = std::stoi(day.substr(8, 2));
  // The library may still refuse a day that passed the check, and that is a usage error too.
  if (!corvanta::SetStampDate(year, month, day_)) throw cli::TUsageError{"\"" + day + "\" is not a day the archive can stamp"};
}

}  // namespace

int main(int argc, char** argv) {
  // Made before anything is parsed or printed, and kept until main returns.
  cli::TProcessSetup setup(argc, argv);
  using namespace cli;
  CLI::App app{"Opens, lists, extracts and changes .vfs archives and their .ht hash lists.",
               "corvanta-cli"};
  // Paths starting with "/" are paths on Windows too, never options; the
  // subcommands take this from the app as they are made.
  app.allow_windows_style_options(false);
  // Exactly one subcommand a run. The shared variables and the chain of parsed() tests below rely
  // on this.
  app.require_subcommand(1);
  // Options after a subcommand's name belong to that subcommand and aren't passed up to the app,
  // so --version has to come before it.
  app.fallthrough(false);
  app.set_version_flag("--version", "corvanta-cli " CORVANTA_VERSION, "Print the version and exit");
  // Bound to options of several subcommands at once; as only one is parsed in a run, they can't
  // overwrite each other's values. archive is also the name the error messages at the end are
  // printed under.
  std::string archive, destination, path, toDir, script;
  std::vector<std::string> paths, sources;
  bool longForm = false, json = false;
  TNewOptions newOptions;

  auto* cmdNew = app.add_subcommand("new", "Create an empty archive");
  cmdNew->add_option("ARCHIVE", archive, "archive to create")->required();
  // The default comes from the options struct itself and is captured for the help text, so it is
  // stated in one place. The capture reads the variable now, so a default has to be set before
  // this call.
  cmdNew->add_option("--cluster-size", newOptions.ClusterSize, "bytes per cluster")
      ->check(kWholeNumber)
      ->capture_default_str();
  cmdNew->add_option("--clusters", newOptions.Clusters, "number of clusters")
      ->check(kWholeNumber)
      ->capture_default_str();
  cmdNew->add_option("--root-entries", newOptions.RootEntries, "rows of the root table")
      ->check(kWholeNumber)
      ->capture_default_str();
  cmdNew->add_option("--id", newOptions.Id, "identification text (at most 255 characters)");
  cmdNew->add_flag("--force", newOptions.Force, "replace an existing file");

  auto* cmdInfo = app.add_subcommand("info", "Show the header and fragmentation report");
  cmdInfo->add_option("ARCHIVE", archive)->required();

  bool literal = false;
  auto* cmdLs = app.add_subcommand("ls", "List entries in node order (every entry when no PATH is given)");
  cmdLs->add_option("ARCHIVE", archive)->required();
  cmdLs->add_option("PATH", paths, "entries or patterns; directories are listed with what they hold");
  cmdLs->add_flag("--long", longForm, "add the size, cluster, kind and date columns");
  cmdLs->add_flag("--json", json, "print a JSON array of entries");
  cmdLs->add_flag("--literal", literal, "take every PATH as it stands, never as a pattern");

  auto* cmdExtract = app.add_subcommand("extract", "Extract stored files below a folder");
  cmdExtract->add_option("ARCHIVE", archive)->required();
  // Positional arguments are filled in the order they are added, so DEST has to come before PATH,
  // which takes all the words that are left.
  cmdExtract->add_option("DEST", destination, "destination folder")->required();
  cmdExtract->add_option("PATH", paths, "files or directories to extract (all when absent)");
  cmdExtract->add_flag("--literal", literal, "take every PATH as it stands, never as a pattern");
  bool keepPartial = false;
  cmdExtract->add_flag("--keep-partial", keepPartial,
                       "keep what a damaged file gave before the damage, as NAME.partial");

  auto* cmdCat = app.add_subcommand("cat", "Write a stored file's bytes to stdout");
  cmdCat->add_option("ARCHIVE", archive)->required();
  cmdCat->add_option("PATH", path)->required();

  auto* cmdAdd = app.add_subcommand("add", "Store files and folders");
  cmdAdd->add_option("ARCHIVE", archive)->required();
  cmdAdd->add_option("--to", toDir, "existing directory of the archive (the root when absent)");
  cmdAdd->add_option("SOURCE", sources, "files and folders on disk")->required();
  bool noReplace = false;
  cmdAdd->add_flag("--no-replace", noReplace, "refuse the add, changing nothing, if it would replace a stored entry");

  auto* cmdRm = app.add_subcommand("rm", "Delete stored files and directories");
  cmdRm->add_option("ARCHIVE", archive)->required();
  cmdRm->add_option("PATH", paths)->required();

  auto* cmdMv = app.add_subcommand("mv", "Rename an entry, or move entries into a directory");
  cmdMv->add_option("ARCHIVE", archive)->required();
  // Sources and destination arrive in one list, and MoveRequest takes the last word as DEST. Hence
  // at least two words, with no upper limit.
  cmdMv->add_option("SOURCE", sources, "entries to move, then DEST")->required()->expected(2, -1);

  auto* cmdMkdir = app.add_subcommand("mkdir", "Make directories, with their missing parents");
  cmdMkdir->add_option("ARCHIVE", archive)->required();
  cmdMkdir->add_option("PATH", paths)->required();

  std::string findType;
  auto* cmdFind = app.add_subcommand("find", "Print the entries that match shell-style patterns");
  cmdFind->add_option("ARCHIVE", archive)->required();
  cmdFind->add_option("PATTERN", paths, "matched against names, or whole paths when they hold a /");
  // The letter isn't checked here: RunFind refuses all but f and d with a usage error of its own.
  cmdFind->add_option("--type", findType, "f for files, d for directories");
  cmdFind->add_flag("--json", json, "print a JSON array of entries");

  // The options below write straight into the fields, so RunUpdate gets the struct just as parsing
  // left it.
  TUpdateArgs updateArgs;
  auto* cmdUpdate = app.add_subcommand("update", "Make a directory hold what a folder holds");
  cmdUpdate->add_option("ARCHIVE", archive)->required();
  cmdUpdate->add_option("FOLDER", updateArgs.Folder, "folder on disk")->required();
  cmdUpdate->add_option("--to", updateArgs.ToDir, "directory of the archive (the root when absent)");
  cmdUpdate->add_flag("--delete", updateArgs.Delete, "delete stored entries the folder lacks");
  cmdUpdate->add_flag("--dry-run", updateArgs.DryRun, "print the changes and write nothing");

  auto* cmdDefrag = app.add_subcommand("defrag", "Defragment the archive");
  cmdDefrag->add_option("ARCHIVE", archive)->required();

  auto* cmdCheck = app.add_subcommand("check", "Verify the archive without changing it");
  cmdCheck->add_option("ARCHIVE", archive)->required();
  cmdCheck->add_flag("--json", json, "print the findings as JSON");

  // For repair alone; update keeps its own flag in updateArgs.
  bool dryRun = false;
  auto* cmdRepair = app.add_subcommand("repair", "Make a damaged archive changeable again");
  cmdRepair->add_option("ARCHIVE", archive)->required();
  cmdRepair->add_flag("--dry-run", dryRun, "report the changes and write nothing");

  auto* cmdBatch = app.add_subcommand("batch", "Run one add, rm, mv, mkdir, update or defrag request a line");
  cmdBatch->add_option("ARCHIVE", archive)->required();
  cmdBatch->add_option("SCRIPT", script, "script file, or - for stdin")->required();
  bool oneTransaction = false;
  cmdBatch->add_flag("--one-transaction", oneTransaction,
                     "commit the whole script once at its end; a failing line leaves the archive as before it");

  // diff names its two sides here and leaves archive empty. Which options go together is not the
  // parser's concern: RunDiff refuses --stat with --json, and --deletions without --patch.
  TDiffArgs diffArgs;
  auto* cmdDiff = app.add_subcommand("diff", "Print what differs between two archives, or an archive and a folder");
  cmdDiff->add_option("A", diffArgs.A, "archive or folder")->required();
  cmdDiff->add_option("B", diffArgs.B, "archive or folder")->required();
  cmdDiff->add_option("PATH", diffArgs.Paths, "compare only these entries and what they hold");
  cmdDiff->add_flag("--stat", diffArgs.Stat, "add the counts and byte totals");
  cmdDiff->add_flag("--json", diffArgs.Json, "print a JSON array of differences");
  cmdDiff->add_flag("--dates", diffArgs.Dates, "also report entries whose stored dates differ");
  cmdDiff->add_option("--patch", diffArgs.Patch, "make an archive of the files B adds or changes");
  cmdDiff->add_option("--deletions", diffArgs.Deletions, "write the paths B lacks to this file, one a line");
  cmdDiff->add_flag("--force", diffArgs.Force, "let --patch replace an existing file");

  std::string patch, deletionsFile;
  auto* cmdApply = app.add_subcommand("apply", "Apply a patch archive as one transaction");
  cmdApply->add_option("ARCHIVE", archive)->required();
  cmdApply->add_option("PATCH", patch, "patch archive made by diff --patch")->required();
  // Takes the kind of list that diff --deletions writes. Without it, apply deletes nothing by
  // list.
  cmdApply->add_option("--deletions", deletionsFile, "file of paths to delete, one a line");

  std::string stampDay;
  // A subcommand has to be in this list to take --date; the others, repair among them, refuse it
  // as an unknown option. The loop must follow the creation of each command it names.
  for (CLI::App* changing : {cmdNew, cmdAdd, cmdRm, cmdMv, cmdMkdir, cmdUpdate, cmdDefrag, cmdBatch, cmdApply})
    StampDayOption(changing, stampDay);

  // For the shell's completion (packaging/corvanta-cli.bash), not listed in --help.
  std::string typedPath;
  // CLI11 leaves a subcommand whose group is empty out of the help.
  auto* cmdComplete = app.add_subcommand("__complete", "Print the stored paths that continue PATH")->group("");
  cmdComplete->add_option("ARCHIVE", archive)->required();
  // Not required: with nothing typed yet, the path stays an empty string.
  cmdComplete->add_option("PATH", typedPath, "the path typed so far");

#ifdef CORVANTA_WITH_FUSE
  // Under the same condition as the call of RunMount below; the two have to go together.
  std::string mountPoint;
  bool readWrite = false, foreground = false;
  auto* cmdMount = app.add_subcommand("mount", "Show the archive as a folder until it is unmounted");
  cmdMount->add_option("ARCHIVE", archive)->required();
  cmdMount->add_option("MOUNTPOINT", mountPoint, "empty folder to mount at")->required();
  cmdMount->add_flag("--read-write", readWrite, "store changes made in the folder");
  cmdMount->add_flag("--foreground", foreground, "stay in the foreground (Ctrl-C unmounts)");
#endif

  try {
    // CLI11 reports --help and --version by throwing, and those types derive from ParseError. They
    // are caught first, or asking for help would end with ExitUsage.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // exit prints the message, but the code it returns is dropped, so every parse error gives the
    // one usage status.
    app.exit(e);
    return ExitUsage;
  }

  try {
    // Comes before the dispatch so that the day is set when the command makes its changes, and
    // inside the try because it can throw a usage error.
    UseStampDay(stampDay);
    // Only one of these can be true, so the order of the tests doesn't matter.
    if (cmdDiff->parsed()) return RunDiff(diffArgs);
    if (cmdApply->parsed()) return RunApply(archive, patch, deletionsFile);
    if (cmdNew->parsed()) return RunNew(archive, newOptions);
    if (cmdInfo->parsed()) return RunInfo(archive);
    // Filled by position as Long, Json, Literal. All three are bools, so a changed order in
    // TListOptions would still compile and mix up the flags; the same holds for TExtractArgs in
    // the extract call.
    if (cmdLs->parsed()) return RunList(archive, paths, {longForm, json, literal});
    if (cmdExtract->parsed()) return RunExtract(archive, destination, paths, {literal, keepPartial});
    if (cmdCat->parsed()) return RunCat(archive, path);
    if (cmdAdd->parsed()) return RunAdd(archive, toDir, sources, noReplace);
    if (cmdRm->parsed()) return RunDelete(archive, paths);
    if (cmdMv->parsed()) return RunMove(archive, sources);
    if (cmdMkdir->parsed()) return RunMakeFolders(archive, paths);
    if (cmdFind->parsed()) return RunFind(archive, paths, findType, json);
    if (cmdUpdate->parsed()) return RunUpdate(archive, updateArgs);
    if (cmdDefrag->parsed()) return RunDefrag(archive);
    if (cmdCheck->parsed()) return RunCheck(archive, json);
    if (cmdRepair->parsed()) return RunRepair(archive, dryRun);
    if (cmdBatch->parsed()) return RunBatch(archive, script, oneTransaction);
    // RunCompletePaths catches its own exceptions, so the handlers below print nothing into the
    // user's prompt.
    if (cmdComplete->parsed()) return RunCompletePaths(archive, typedPath);
#ifdef CORVANTA_WITH_FUSE
    if (cmdMount->parsed()) return RunMount(archive, mountPoint, readWrite, foreground);
#endif
  } catch (const TUsageError& e) {
    // Misuse that only a command can notice, such as mv without a DEST in a batch line, is given
    // the same status as the parser's own errors.
    PrintError(archive, e.Message);
    return ExitUsage;
  } catch (const corvanta::Error& e) {
    PrintError(archive, e.what());
    // The status follows from the kind of error, so scripts can tell failures apart without
    // reading the text.
    return ExitStatusOf(e.Kind());
  } catch (const std::exception& e) {
    // Errors from outside the library, such as std::bad_alloc, carry no kind and get the general
    // status.
    PrintError(archive, e.what());
    return ExitError;
  }
  // Reached only if no subcommand was parsed, which require_subcommand has already refused; a
  // command added above without its own test would also end here.
  return ExitUsage;
}
