// The commands that only read an archive: info, ls, extract, cat.
#include <cstdio>
#include <iostream>
#include <optional>

#include "CliSupport.h"
#include "Codepage1252.h"
#include "Commands.h"
#include "Extraction.h"
#include "InfoReport.h"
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

int RunList(const std::string& archive, bool longForm, bool json) {
  auto a = OpenForReading(archive);
  const vfs::TVFSTree& tree = *a->Tree;
  bool first = true;
  if (json) std::cout << "[";
  for (uint32_t i = 0; i < tree.Count(); ++i) {
    const vfs::TTreeFileInfo& n = tree.Node(i);
    if (!n.IsLive()) continue;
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
  return ExitOk;
}

int RunExtract(const std::string& archive, const std::string& destination,
               const std::vector<std::string>& paths) {
  auto a = OpenForReading(archive);
  int status = ExitOk;
  std::vector<uint32_t> nodes;
  if (paths.empty()) nodes = vfs::EveryEntry(*a);
  for (const auto& p : paths) {
    uint32_t node = FindUserPath(*a, p);
    if (node == vfs::NotFound) {
      PrintError(archive, "\"" + p + "\" is not stored in the archive");
      status = ExitError;
      continue;
    }
    nodes.push_back(node);
  }
  std::optional<TProgressBar> bar;
  uint64_t shown = 0;
  vfs::TExtractControl control;
  control.Progress = [&](const vfs::TExtractProgress& p) {
    if (!bar) bar.emplace(p.FilesTotal);
    for (; shown < p.FilesDone; ++shown) bar->Step(p.LastPath);
  };
  vfs::TExtractOutcome outcome = vfs::ExtractEntries(*a, nodes, destination, control);
  bar.reset();
  for (const auto& s : outcome.Skipped) PrintError(archive, s.Reason);
  if (outcome.Complete()) return status;
  PrintError(archive, vfs::ExtractSummary(outcome) + (outcome.Skipped.empty() ? "" : ":"));
  for (const auto& s : outcome.Skipped) std::cerr << "  " << s.Path << "\n";
  return ExitError;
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
