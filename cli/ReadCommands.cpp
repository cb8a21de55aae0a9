// The commands that only read an archive: info, ls, extract, cat. ls and
// extract take patterns as well as paths (corvanta/Names.h).
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>

#include "CliSupport.h"
#include "Commands.h"
#include "corvanta/Requests.h"
#include "corvanta/Text.h"

namespace cli {

namespace {

// Lists, prints and extracts what an archive holds without changing it. Each command opens the
// archive for reading and holds a TReading from before it picks nodes until it returns. The typed
// paths of ls and extract go through ChosenEntries, which reports those that choose nothing and
// lets the rest go on; the status it sets lasts to the command's end. StdoutError picks up errno,
// so it has to be called straight after the write that failed.
corvanta::Error StdoutError() { return corvanta::Error("can't write to stdout", corvanta::ErrorKind::Io, errno); }

}  // namespace

int RunInfo(const std::string& archive) {
  auto a = OpenForReading(archive);
  TReading reading(*a);
  // The library's lines are Windows-1252, while the output is UTF-8.
  for (const auto& line : corvanta::InfoLines(*a)) std::cout << corvanta::Cp1252ToUtf8(line) << "\n";
  return ExitOk;
}

void PrintEntries(const corvanta::Archive& a, const std::vector<uint32_t>& nodes, bool longForm, bool json) {
  bool first = true;
  if (json) std::cout << "[";
  for (uint32_t i : nodes) {
    const corvanta::Entry e = a.Node(i);
    const std::string path = e.ShownPath();
    if (json) {
      // The name is still Windows-1252 and is converted here; the path already comes in its shown
      // form. Unlike the text forms, JSON puts no "/" after a directory.
      std::cout << (first ? "\n  " : ",\n  ") << "{\"node\": " << i << ", \"path\": " << JsonString(path)
                << ", \"name\": " << JsonString(corvanta::Cp1252ToUtf8(e.Name())) << ", \"attribs\": " << e.Attribs()
                << ", \"date\": " << e.DosDate() << ", \"first_cluster\": " << e.FirstCluster()
                << ", \"size\": " << e.StoredSize() << ", \"uncomp_size\": " << e.UncompressedSize() << "}";
    } else if (longForm) {
      // An uncompressed size of 0 leaves the column blank but keeps its tab, so the later columns
      // stay in place.
      std::cout << (e.UncompressedSize() ? corvanta::FormatSize(e.UncompressedSize()) : "") << "\t"
                << corvanta::FormatSize(e.StoredSize()) << "\t" << e.FirstCluster() << "\t"
                << corvanta::EntryKindLabel(e.Attribs()) << "\t" << corvanta::FormatDosDate(e.DosDate()) << "\t"
                << path << (e.IsDirectory() ? "/" : "") << "\n";
    } else {
      std::cout << path << (e.IsDirectory() ? "/" : "") << "\n";
    }
    first = false;
  }
  if (json) std::cout << (first ? "]\n" : "\n]\n");
}

// The nodes come in the order typed, and an entry chosen by two words is in the result twice.
// *status is set on a failure but not cleared on success, so the caller has to start it at ExitOk.
std::vector<uint32_t> ChosenEntries(const corvanta::Archive& a, const std::vector<std::string>& typed, bool literal,
                                    int* status) {
  std::vector<uint32_t> nodes;
  for (const auto& p : typed) {
    std::string reason;
    std::vector<uint32_t> chosen = corvanta::ChooseEntries(a, p, literal, &reason);
    if (chosen.empty()) {
      PrintError(a.Path(), reason);
      *status = ExitError;
    }
    nodes.insert(nodes.end(), chosen.begin(), chosen.end());
  }
  return nodes;
}

namespace {

// The chosen entries and everything below the chosen directories, once
// each, in node order.
std::vector<uint32_t> WithEverythingBelow(const corvanta::Archive& a, const std::vector<uint32_t>& chosen) {
  // Marks the nodes already expanded, so one that was chosen twice, or lies below another chosen
  // one, is walked once. The walk also ends if directories refer to each other in a circle.
  std::vector<bool> shown(a.NodeCount(), false);
  std::vector<uint32_t> stack(chosen.begin(), chosen.end());
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    if (shown[n]) continue;
    shown[n] = true;
    // A child may be NoEntry, which must not get onto the stack, since each number there is used
    // as an index into shown.
    for (uint32_t c : a.Node(n).Children())
      if (c != corvanta::NoEntry) stack.push_back(c);
  }
  std::vector<uint32_t> nodes;
  // Collecting by index gives node order, whatever order the stack was worked off in.
  for (uint32_t i = 0; i < a.NodeCount(); ++i)
    if (shown[i]) nodes.push_back(i);
  return nodes;
}

}  // namespace

int RunList(const std::string& archive, const std::vector<std::string>& paths, const TListOptions& options) {
  auto a = OpenForReading(archive);
  TReading reading(*a);
  int status = ExitOk;
  std::vector<uint32_t> nodes;
  if (paths.empty()) {
    for (uint32_t i = 0; i < a->NodeCount(); ++i)
      if (a->Node(i).IsLive()) nodes.push_back(i);
  } else {
    // The status may already be an error here; the entries that were found are printed all the
    // same.
    nodes = WithEverythingBelow(*a, ChosenEntries(*a, paths, options.Literal, &status));
  }
  PrintEntries(*a, nodes, options.Long, options.Json);
  return status;
}

int RunExtract(const std::string& archive, const std::string& destination,
               const std::vector<std::string>& paths, const TExtractArgs& args) {
  auto a = OpenForReading(archive);
  // The nodes chosen stay what they were chosen as until the files are written.
  TReading reading(*a);
  int status = ExitOk;
  std::vector<uint32_t> nodes;
  // Without paths the top-level entries stand for the whole archive, and ChosenEntries below gets
  // an empty list and adds nothing.
  if (paths.empty()) nodes = a->TopLevel();
  std::vector<uint32_t> chosen = ChosenEntries(*a, paths, args.Literal, &status);
  nodes.insert(nodes.end(), chosen.begin(), chosen.end());
  std::optional<TProgressBar> bar;
  uint64_t shown = 0;
  corvanta::ExtractControl control;
  control.Progress = [&](const corvanta::ExtractProgress& p) {
    // The number of files is known only from the first report, so the bar is made then.
    if (!bar) bar.emplace(p.FilesTotal);
    for (; shown < p.FilesDone; ++shown) bar->Step(p.LastPath);
  };
  // Ctrl-C stops it the way Abort does in the window: the files being
  // written go, so nothing is left under a temporary name.
  TStopOnSignals stopOnSignals;
  control.AbortRequested = [] { return TStopOnSignals::Requested(); };
  corvanta::ExtractOutcome outcome = corvanta::Extract(*a, nodes, destination, control, {args.KeepPartial});
  // Ends the bar before any message is printed.
  bar.reset();
  for (const auto& s : outcome.Skipped) PrintError(archive, s.Reason);
  // With every file written, the status is still an error if some path chose nothing.
  if (outcome.Complete()) return status;
  PrintError(archive, corvanta::ExtractSummary(outcome) + (outcome.Skipped.empty() ? "" : ":"));
  for (const auto& s : outcome.Skipped) std::cerr << "  " << s.Path << "\n";
  // Incomplete with nothing skipped means the run was stopped. That gives ExitInterrupted only if
  // each path chose something; a skipped file or a path without a match gives ExitError.
  return outcome.Skipped.empty() && status == ExitOk ? ExitInterrupted : ExitError;
}

int RunCat(const std::string& archive, const std::string& path) {
  auto a = OpenForReading(archive);
  TReading reading(*a);
  uint32_t node = a->FindTyped(path);
  // NoEntry is tested first, as it is no node that could be asked whether it is a file.
  if (node == corvanta::NoEntry || !a->Node(node).IsFile()) {
    PrintError(archive, "\"" + path + "\" is not a stored file");
    return ExitError;
  }
  corvanta::ReadFile(*a, node, [](const uint8_t* data, size_t count) {
    if (std::fwrite(data, 1, count, stdout) != count) throw StdoutError();
  });
  // fwrite may only have filled stdio's buffer, so a full disk can show up as late as this flush.
  if (std::fflush(stdout) != 0) throw StdoutError();
  return ExitOk;
}

}  // namespace cli
