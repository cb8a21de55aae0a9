// corvanta-cli diff and apply: what differs between two archives, or an
// archive and a folder, and patches of just the changed files.
#include <iostream>
#include <optional>

#include "CliSupport.h"
#include "Commands.h"
#include "corvanta/Compare.h"
#include "corvanta/Text.h"

namespace cli {

namespace {

// Compares two sides, each a folder or an archive, and prints the differences; or applies a patch
// archive to a base. RunDiff turns each name into a side and hands both to the library's compare.
// The one outcome then feeds the printers and, when asked, the patch maker, so the listing and the
// patch come from the same comparison. RunApply shares none of this: it opens the base for
// changing and the patch for reading, and reports like the other changing commands.
constexpr int ExitDiffers = 1;
constexpr int ExitTrouble = 2;

// A side as the user named it: a folder on disk, or an archive.
struct TNamedSide {
  // Null for a folder; RunDiff tells the two kinds apart by it. Being held by pointer, the archive
  // keeps its address when the struct is moved.
  std::unique_ptr<corvanta::Archive> Stored;
  corvanta::CompareSide Side;
};

TNamedSide NameSide(const std::string& path) {
  TNamedSide named;
  if (corvanta::IsFolder(path)) {
    named.Side = corvanta::CompareSide::OfFolder(path);
    return named;
  }
  named.Stored = OpenForReading(path);
  named.Side = corvanta::CompareSide::OfArchive(*named.Stored);
  return named;
}

// An added entry exists only in B and a deleted one only in A, so the kind is read from the side
// that has it.
bool ShownAsDirectory(const corvanta::Difference& d) {
  using corvanta::DiffStatus;
  return (d.Status == DiffStatus::Added && d.DirectoryB) || (d.Status == DiffStatus::Deleted && d.DirectoryA);
}

std::string ShownEntry(const corvanta::Difference& d) { return d.Shown + (ShownAsDirectory(d) ? "/" : ""); }

void PrintLines(const corvanta::CompareOutcome& out) {
  for (const corvanta::Difference& d : out.Differences) {
    // The status is printed as the character its value stands for, so a new status needs a
    // printable value.
    std::cout << char(d.Status) << ' ' << ShownEntry(d);
    if (d.Status == corvanta::DiffStatus::Trouble) std::cout << ": " << d.Reason;
    std::cout << "\n";
  }
}

void PrintJson(const corvanta::CompareOutcome& out) {
  std::cout << "[";
  bool first = true;
  for (const corvanta::Difference& d : out.Differences) {
    // The separator goes before each object, so no comma trails the last one; without differences
    // the output is just "[]".
    std::cout << (first ? "\n  " : ",\n  ") << "{\"status\": " << JsonString(std::string(1, char(d.Status)))
              << ", \"path\": " << JsonString(ShownEntry(d)) << ", \"size_a\": " << d.SizeA
              << ", \"size_b\": " << d.SizeB;
    if (d.Status == corvanta::DiffStatus::Trouble) std::cout << ", \"reason\": " << JsonString(d.Reason);
    std::cout << "}";
    first = false;
  }
  std::cout << (first ? "]\n" : "\n]\n");
}

void PrintStat(const corvanta::CompareOutcome& out) {
  using corvanta::DiffStatus;
  // order and names run in parallel, and counts and both loops are sized to match: a new status
  // has to be added to all of them.
  const DiffStatus order[] = {DiffStatus::Added, DiffStatus::Deleted, DiffStatus::Modified,
                              DiffStatus::KindChanged, DiffStatus::Dated, DiffStatus::Trouble};
  const char* names[] = {"added", "deleted", "modified", "changed kind", "dated", "in trouble"};
  uint64_t counts[6] = {}, bytesA = 0, bytesB = 0;
  for (const corvanta::Difference& d : out.Differences) {
    for (int k = 0; k < 6; ++k) counts[k] += d.Status == order[k];
    // The totals cover the listed differences only, not everything the sides hold.
    bytesA += d.SizeA;
    bytesB += d.SizeB;
  }
  for (int k = 0; k < 6; ++k) std::cout << (k ? ", " : "") << counts[k] << ' ' << names[k];
  std::cout << "; " << bytesA << " bytes in A, " << bytesB << " bytes in B\n";
}

int MakePatch(const corvanta::CompareOutcome& out, const TNamedSide& b, const TDiffArgs& args) {
  TStopOnSignals stop;
  const corvanta::PatchOutcome patch = corvanta::MakePatch(out, b.Side, args.Patch, args.Force, stop.Control());
  for (const auto& w : patch.Request.Warnings) PrintWarning(args.Patch, w);
  for (const auto& e : patch.Request.Errors) PrintError(args.Patch, e.Message);
  // A stopped patch is trouble even without errors. The deletion list is written only after a
  // patch that finished, so this run leaves no list beside an incomplete one.
  if (!patch.Request.Ok() || patch.Request.Stopped) return ExitTrouble;
  if (!args.Deletions.empty()) corvanta::WriteDeletionList(args.Deletions, patch.Deletions);
  return ExitOk;
}

}  // namespace

int RunDiff(const TDiffArgs& args) {
  // The counts are plain text after the listing and would spoil the JSON.
  if (args.Stat && args.Json) throw TUsageError{"--stat and --json can't be used together"};
  if (!args.Deletions.empty() && args.Patch.empty()) throw TUsageError{"--deletions goes with --patch"};
  try {
    TNamedSide a = NameSide(args.A), b = NameSide(args.B);
    if (!a.Stored && !b.Stored) throw TUsageError{"at least one of A and B must be an archive"};
    corvanta::CompareOptions options;
    options.Dates = args.Dates;
    for (const std::string& p : args.Paths) options.Paths.push_back(StoredPath(p));
    const corvanta::CompareOutcome out = corvanta::Compare(a.Side, b.Side, options);
    for (const std::string& w : out.Warnings) PrintWarning(a.Stored ? args.A : args.B, w);
    if (args.Json) PrintJson(out);
    else PrintLines(out);
    if (args.Stat) PrintStat(out);
    // Puts the listing out before the patch is made, ahead of its warnings and errors.
    std::cout.flush();
    if (!args.Patch.empty() && MakePatch(out, b, args) != ExitOk) return ExitTrouble;
    // Trouble outranks a difference: sides that differ and also hold an unreadable entry give 2,
    // not 1. Making a patch successfully doesn't turn the 1 into 0.
    return out.HasTrouble() ? ExitTrouble : out.Equal() ? ExitOk : ExitDiffers;
  } catch (const corvanta::Error& e) {
    // Caught here and not left to main, so that a library error gives diff's own 2 and not the
    // status main derives from its kind.
    PrintError(args.A, e.what());
    return ExitTrouble;
  }
}

int RunApply(const std::string& base, const std::string& patchPath, const std::string& deletionsFile) {
  // Read before the base is opened, so an error in reading the list ends the command while the
  // base is still untouched.
  const std::vector<std::string> deletions = deletionsFile.empty() ? std::vector<std::string>{}
                                                                   : corvanta::ReadDeletionList(deletionsFile);
  auto a = OpenForChanging(base);
  auto patch = OpenForReading(patchPath);
  TStopOnSignals stop;
  corvanta::Outcome out = corvanta::ApplyPatch(*a, *patch, deletions, stop.Control());
  if (out.Stopped) out.Warnings.push_back("stopped: nothing of the patch was applied");
  const int status = ReportOutcome(*a, out);
  // The second number is the length of the list, not a count of entries deleted.
  if (out.Ok() && !out.Stopped)
    std::cout << out.Done << " file" << corvanta::PluralSuffix(out.Done) << " stored, " << deletions.size()
              << " path" << corvanta::PluralSuffix(deletions.size()) << " listed for deletion\n";
  return status;
}

}  // namespace cli
