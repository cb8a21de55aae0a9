// The commands that only read an archive: info, ls, extract, cat. ls and
// extract take patterns as well as paths (PathPattern.h).
#include <cstdio>
#include <iostream>
#include <optional>

#include "CliSupport.h"
#include "Codepage1252.h"
#include "Commands.h"
#include "Extraction.h"
#include "InfoReport.h"
#include "PathPattern.h"
#include "SpaceMap.h"
#include "TextFormat.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace cli {

int RunInfo(const std::string& archive) {
  auto a = OpenForReading(archive);
  auto figures = vfs::WorkOutSpaceFigures(*a);
  for (const auto& line : vfs::ArchiveInfoLines(*a, figures)) std::cout << vfs::Cp1252ToUtf8(line) << "\n";
  return ExitOk;
}

void PrintEntries(const vfs::TVFSFile& a, const std::vector<uint32_t>& nodes, bool longForm, bool json) {
  const vfs::TVFSTree& tree = *a.Tree;
  bool first = true;
  if (json) std::cout << "[";
  for (uint32_t i : nodes) {
    const vfs::TTreeFileInfo& n = tree.Node(i);
    const vfs::TVFSEntry& e = *n.Entry;
    bool dir = vfs::HasAttr(e.Attribs, vfs::vfaDirectory);
    std::string path = ShownPath(n.Path);
    if (json) {
      std::cout << (first ? "\n  " : ",\n  ") << "{\"node\": " << i << ", \"path\": " << JsonString(path)
                << ", \"name\": " << JsonString(vfs::Cp1252ToUtf8(e.Name)) << ", \"attribs\": " << e.Attribs
                << ", \"date\": " << e.Date << ", \"first_cluster\": " << e.FirstCluster
                << ", \"size\": " << e.Size << ", \"uncomp_size\": " << e.UnCompSize << "}";
    } else if (longForm) {
      std::cout << (e.UnCompSize ? vfs::FormatSize(e.UnCompSize) : "") << "\t" << vfs::FormatSize(e.Size)
                << "\t" << e.FirstCluster << "\t" << vfs::EntryKindLabel(e.Attribs) << "\t"
                << vfs::FormatDosDate(e.Date) << "\t" << path << (dir ? "/" : "") << "\n";
    } else {
      std::cout << path << (dir ? "/" : "") << "\n";
    }
    first = false;
  }
  if (json) std::cout << (first ? "]\n" : "\n]\n");
}

std::vector<uint32_t> ChosenEntries(const vfs::TVFSFile& a, const std::vector<std::string>& typed, bool literal,
                                    int* status) {
  std::vector<uint32_t> nodes;
  for (const auto& p : typed) {
    std::string reason;
    std::vector<uint32_t> chosen = vfs::ChooseEntries(*a.Tree, p, literal, &reason);
    if (chosen.empty()) {
      PrintError(a.FileName, reason);
      *status = ExitError;
    }
    nodes.insert(nodes.end(), chosen.begin(), chosen.end());
  }
  return nodes;
}

namespace {

// The chosen entries and everything below the chosen directories, once
// each, in node order.
std::vector<uint32_t> WithEverythingBelow(const vfs::TVFSTree& tree, const std::vector<uint32_t>& chosen) {
  std::vector<bool> shown(tree.Count(), false);
  std::vector<uint32_t> stack(chosen.begin(), chosen.end());
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    if (shown[n]) continue;
    shown[n] = true;
    for (uint32_t c : tree.Node(n).Children)
      if (c != vfs::NotFound) stack.push_back(c);
  }
  std::vector<uint32_t> nodes;
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (shown[i]) nodes.push_back(i);
  return nodes;
}

}  // namespace

int RunList(const std::string& archive, const std::vector<std::string>& paths, const TListOptions& options) {
  auto a = OpenForReading(archive);
  const vfs::TVFSTree& tree = *a->Tree;
  int status = ExitOk;
  std::vector<uint32_t> nodes;
  if (paths.empty()) {
    for (uint32_t i = 0; i < tree.Count(); ++i)
      if (tree.Node(i).IsLive()) nodes.push_back(i);
  } else {
    nodes = WithEverythingBelow(tree, ChosenEntries(*a, paths, options.Literal, &status));
  }
  PrintEntries(*a, nodes, options.Long, options.Json);
  return status;
}

int RunExtract(const std::string& archive, const std::string& destination,
               const std::vector<std::string>& paths, const TExtractArgs& args) {
  auto a = OpenForReading(archive);
  int status = ExitOk;
  std::vector<uint32_t> nodes;
  if (paths.empty()) nodes = vfs::EveryEntry(*a);
  std::vector<uint32_t> chosen = ChosenEntries(*a, paths, args.Literal, &status);
  nodes.insert(nodes.end(), chosen.begin(), chosen.end());
  std::optional<TProgressBar> bar;
  uint64_t shown = 0;
  vfs::TExtractControl control;
  control.Progress = [&](const vfs::TExtractProgress& p) {
    if (!bar) bar.emplace(p.FilesTotal);
    for (; shown < p.FilesDone; ++shown) bar->Step(p.LastPath);
  };
  // Ctrl-C stops it the way Abort does in the window: the files being
  // written go, so nothing is left under a temporary name.
  TStopOnSignals stopOnSignals;
  control.AbortRequested = [] { return TStopOnSignals::Requested(); };
  vfs::TExtractOutcome outcome = vfs::ExtractEntries(*a, nodes, destination, control, {args.KeepPartial});
  bar.reset();
  for (const auto& s : outcome.Skipped) PrintError(archive, s.Reason);
  if (outcome.Complete()) return status;
  PrintError(archive, vfs::ExtractSummary(outcome) + (outcome.Skipped.empty() ? "" : ":"));
  for (const auto& s : outcome.Skipped) std::cerr << "  " << s.Path << "\n";
  return outcome.Skipped.empty() && status == ExitOk ? ExitInterrupted : ExitError;
}

int RunCat(const std::string& archive, const std::string& path) {
  auto a = OpenForReading(archive);
  uint32_t node = FindUserPath(*a, path);
  if (node == vfs::NotFound || !vfs::HasAttr(a->Tree->Node(node).Entry->Attribs, vfs::vfaFile)) {
    PrintError(archive, "\"" + path + "\" is not a stored file");
    return ExitError;
  }
  a->ReadFileContents(node, [](const uint8_t* data, size_t count) {
    if (std::fwrite(data, 1, count, stdout) != count) throw vfs::EVFSIoError("can't write to stdout");
  });
  if (std::fflush(stdout) != 0) throw vfs::EVFSIoError("can't write to stdout");
  return ExitOk;
}

}  // namespace cli
