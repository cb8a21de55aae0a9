// The commands that only read an archive: info, ls, extract, cat.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <unordered_map>

#include "CliSupport.h"
#include "Codepage1252.h"
#include "Commands.h"
#include "InfoReport.h"
#include "SpaceMap.h"
#include "TextFormat.h"
#include "VFSTree.h"
#include "VfsErrors.h"
#include "WorkerPool.h"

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

namespace {

// Files below a directory, at every depth, children in slot order.
void CollectFiles(const vfs::TVFSTree& tree, uint32_t node, std::vector<uint32_t>& out) {
  std::vector<uint32_t> stack{node};
  while (!stack.empty()) {
    uint32_t n = stack.back();
    stack.pop_back();
    const auto& info = tree.Node(n);
    if (!vfs::HasAttr(info.Entry->Attribs, vfs::vfaDirectory)) {
      out.push_back(n);
      continue;
    }
    for (auto it = info.Children.rbegin(); it != info.Children.rend(); ++it)
      if (*it != vfs::NotFound) stack.push_back(*it);
  }
}

}  // namespace

int RunExtract(const std::string& archive, const std::string& destination,
               const std::vector<std::string>& paths) {
  auto a = OpenForReading(archive);
  const vfs::TVFSTree& tree = *a->Tree;
  int status = ExitOk;
  std::vector<uint32_t> files;
  if (paths.empty()) {
    for (uint32_t i = 0; i < tree.Count(); ++i)
      if (tree.Node(i).IsLive() && vfs::HasAttr(tree.Node(i).Entry->Attribs, vfs::vfaFile))
        files.push_back(i);
  } else {
    for (const auto& p : paths) {
      uint32_t node = FindUserPath(*a, p);
      if (node == vfs::NotFound) {
        PrintError(archive, "\"" + p + "\" is not stored in the archive");
        status = ExitError;
        continue;
      }
      CollectFiles(tree, node, files);
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (!std::filesystem::is_directory(destination)) {
    PrintError(archive, "can't use \"" + destination + "\" as the destination folder");
    return ExitError;
  }
  // Files are extracted on all cores. Entries that land on the same disk
  // path stay in one task, in archive order, so the last one wins as it
  // would one by one.
  std::vector<std::vector<uint32_t>> tasks;
  {
    std::unordered_map<std::string, size_t> taskOfPath;
    for (uint32_t node : files) {
      std::string key = vfs::AsciiLower(tree.Node(node).Path);
      auto [it, fresh] = taskOfPath.try_emplace(key, tasks.size());
      if (fresh) tasks.emplace_back();
      tasks[it->second].push_back(node);
    }
  }
  std::vector<std::string> errors(files.size());
  std::vector<size_t> firstSlot(tasks.size());
  for (size_t t = 0, slot = 0; t < tasks.size(); slot += tasks[t].size(), ++t) firstSlot[t] = slot;
  std::mutex barMutex;
  TProgressBar bar(files.size());
  vfs::ParallelFor(tasks.size(), [&](size_t t) {
    for (size_t k = 0; k < tasks[t].size(); ++k) {
      uint32_t node = tasks[t][k];
      try {
        a->ExtractFile(node, destination);
      } catch (const vfs::EVFSError& e) {
        errors[firstSlot[t] + k] = e.what();
      }
      std::lock_guard<std::mutex> lock(barMutex);
      bar.Step(ShownPath(tree.Node(node).Path));
    }
  });
  for (size_t i = 0; i < errors.size(); ++i) {
    if (errors[i].empty()) continue;
    PrintError(archive, errors[i]);
    status = ExitError;
  }
  return status;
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
