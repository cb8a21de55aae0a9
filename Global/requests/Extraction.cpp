#include "Extraction.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "Codepage1252.h"
#include "FolderHandle.h"
#include "SafePath.h"
#include "TextFormat.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"
#include "WorkerPool.h"

namespace vfs {

namespace {

std::vector<std::string> NamesOf(const std::string& hostRelative) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; (end = hostRelative.find('/', start)) != std::string::npos; start = end + 1)
    names.push_back(hostRelative.substr(start, end - start));
  names.push_back(hostRelative.substr(start));
  return names;
}

// The folder a stored file goes into, reached one name at a time.
std::unique_ptr<TFolderHandle> FolderFor(TFolderHandle& top, const std::vector<std::string>& names) {
  std::unique_ptr<TFolderHandle> at;
  for (size_t k = 0; k + 1 < names.size(); ++k) at = (at ? *at : top).Folder(names[k]);
  return at;
}

// Keeps the folder the last file went into for the next file of the same
// folder. Each level costs an open, a look at its attributes and a close,
// which Windows makes dear enough to outweigh writing a small file.
class TFolderReach {
 public:
  explicit TFolderReach(TFolderHandle& top) : top_(top) {}

  TFolderHandle& For(const std::vector<std::string>& names) {
    std::vector<std::string> folders(names.begin(), names.end() - 1);
    if (folders.empty()) return top_;
    if (!at_ || folders != folders_) {
      at_.reset();
      at_ = FolderFor(top_, names);
      folders_ = std::move(folders);
    }
    return *at_;
  }

 private:
  TFolderHandle& top_;
  std::vector<std::string> folders_;
  std::unique_ptr<TFolderHandle> at_;
};

// "3,250"
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

namespace {

void ExtractFileVia(TVFSFile& archive, uint32_t node, TFolderReach& reach,
                    const std::function<void(size_t)>& written) {
  const TTreeFileInfo& info = archive.Tree->Node(node);
  const std::string quoted = "\"" + ShownArchivePath(info.Path) + "\"";
  std::string reason;
  auto relative = HostRelativePath(info.Path, &reason);
  if (!relative) throw EVFSError(quoted + " was not extracted: its path has " + reason);
  std::string damage = archive.NodeDamage(node);
  if (!damage.empty()) throw EVFSError(archive.FileName + ": " + quoted + " is damaged: " + damage, ErrorKind::Damaged);

  const std::vector<std::string> names = NamesOf(*relative);
  TFolderHandle* parent = nullptr;
  std::unique_ptr<TFileHandle> out;
  try {
    parent = &reach.For(names);
    out = parent->NewFile(names.back());
  } catch (const EVFSError& e) {
    throw EVFSError(quoted + " was not extracted: " + e.what());
  }
  uint64_t offset = 0;
  bool stopped = false;
  try {
    archive.ReadFileContents(node, [&](const uint8_t* data, size_t count) {
      out->WriteAt(offset, data, count);
      offset += count;
      if (!written) return;
      try {
        written(count);
      } catch (...) {
        stopped = true;
        throw;
      }
    });
  } catch (...) {
    // Damage keeps what was decoded before it; a stopped file goes.
    if (!stopped) throw;
    out.reset();
    parent->RemoveFile(names.back());
    throw;
  }
}

}  // namespace

void ExtractFileBelow(TVFSFile& archive, uint32_t node, TFolderHandle& folder,
                      const std::function<void(size_t)>& written) {
  TFolderReach reach(folder);
  ExtractFileVia(archive, node, reach, written);
}

std::vector<uint32_t> EveryEntry(const TVFSFile& archive) {
  std::vector<uint32_t> nodes;
  const TVFSTree& tree = *archive.Tree;
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive() && tree.Node(i).IsRootLevel()) nodes.push_back(i);
  return nodes;
}

namespace {

// One step of the request in archive order: a file to write, or an entry
// skipped before any writing (Reason set).
struct TStep {
  uint32_t Node;
  bool IsFile;
  std::string Reason;
};

// Why a directory's contents can't all be extracted, or empty.
std::string DirectoryProblem(TVFSFile& a, uint32_t node) {
  const TTreeFileInfo& info = a.Tree->Node(node);
  const std::string quoted = "\"" + ShownArchivePath(info.Path) + "\"";
  std::string damage = a.NodeDamage(node);
  if (!damage.empty())
    return a.FileName + ": " + quoted + " is damaged, so nothing it holds can be extracted: " + damage;
  if (info.Entry->Size % EntryRecordSize != 0)
    return a.FileName + ": " + quoted + " is damaged: its data of " + std::to_string(info.Entry->Size) +
           " bytes ends inside a record, so an entry it holds can't be read";
  return {};
}

// Every file below the given nodes, children in slot order, each node once.
std::vector<TStep> PlanSteps(TVFSFile& a, const std::vector<uint32_t>& nodes) {
  const TVFSTree& tree = *a.Tree;
  std::vector<TStep> steps;
  std::vector<bool> seen(tree.Count(), false);
  for (uint32_t top : nodes) {
    if (top >= tree.Count() || !tree.Node(top).IsLive()) {
      steps.push_back({top, false, "entry " + std::to_string(top) + " is not in the archive"});
      continue;
    }
    std::vector<uint32_t> stack{top};
    while (!stack.empty()) {
      uint32_t n = stack.back();
      stack.pop_back();
      if (n >= tree.Count() || !tree.Node(n).IsLive() || seen[n]) continue;
      seen[n] = true;
      const TTreeFileInfo& info = tree.Node(n);
      if (!HasAttr(info.Entry->Attribs, vfaDirectory)) {
        steps.push_back({n, true, {}});
        continue;
      }
      std::string problem = DirectoryProblem(a, n);
      if (!problem.empty()) steps.push_back({n, false, problem});
      for (auto it = info.Children.rbegin(); it != info.Children.rend(); ++it)
        if (*it != NotFound) stack.push_back(*it);
    }
  }
  return steps;
}

// Steps of files that land on one disk path share a task, in archive
// order, so the last one wins as it would one by one.
std::vector<std::vector<size_t>> GroupByDiskPath(const TVFSTree& tree, const std::vector<TStep>& steps) {
  std::vector<std::vector<size_t>> tasks;
  std::unordered_map<std::string, size_t> taskOfPath;
  for (size_t s = 0; s < steps.size(); ++s) {
    if (!steps[s].IsFile) continue;
    auto [it, fresh] = taskOfPath.try_emplace(AsciiLower(tree.Node(steps[s].Node).Path), tasks.size());
    if (fresh) tasks.emplace_back();
    tasks[it->second].push_back(s);
  }
  return tasks;
}

// Runs of tasks whose files go into one folder, each run short enough to
// keep every core busy: a run reaches its folder once.
std::vector<std::vector<size_t>> RunsByFolder(const TVFSTree& tree, const std::vector<TStep>& steps,
                                              const std::vector<std::vector<size_t>>& tasks) {
  constexpr size_t kTasksPerRun = 32;
  std::vector<std::vector<size_t>> runs;
  std::string lastFolder;
  for (size_t t = 0; t < tasks.size(); ++t) {
    const std::string& path = tree.Node(steps[tasks[t].front()].Node).Path;
    std::string folder = AsciiLower(path.substr(0, path.rfind('\\') + 1));
    if (runs.empty() || folder != lastFolder || runs.back().size() == kTasksPerRun) runs.emplace_back();
    runs.back().push_back(t);
    lastFolder = std::move(folder);
  }
  return runs;
}

struct TStopRequest {};

// Counters the workers move on and the calling thread reports.
class TProgressState {
 public:
  void AddBytes(size_t n) { bytes_ += n; }
  void FileDone(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++files_;
    last_ = path;
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    wake_.notify_all();
  }
  // Waits a moment or until the work finished; true when it has.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(10), [&] { return finished_; });
    return finished_;
  }
  TExtractProgress Snapshot(uint64_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    return {files_, total, bytes_, last_};
  }

 private:
  std::atomic<uint64_t> bytes_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t files_ = 0;
  std::string last_;
  bool finished_ = false;
};

// Runs work on the pool from a thread of its own while the calling thread
// reports progress and asks whether to stop.
void RunWatched(const std::function<void()>& work, TProgressState& state, uint64_t total,
                std::atomic<bool>& stop, const TExtractControl& control) {
  std::exception_ptr failure;
  std::thread runner([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    state.Finish();
  });
  TExtractProgress reported;
  bool first = true;
  try {
    for (bool done = false; !done;) {
      done = state.Wait();
      if (control.AbortRequested && control.AbortRequested()) stop = true;
      TExtractProgress now = state.Snapshot(total);
      bool moved = now.FilesDone != reported.FilesDone || now.BytesDone != reported.BytesDone;
      if (control.Progress && (first || moved || done)) control.Progress(now);
      reported = now;
      first = false;
    }
  } catch (...) {
    stop = true;
    runner.join();
    throw;
  }
  runner.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

TExtractOutcome ExtractEntries(TVFSFile& archive, const std::vector<uint32_t>& nodes,
                               const std::string& destination, const TExtractControl& control) {
  const TVFSTree& tree = *archive.Tree;
  const std::vector<TStep> steps = PlanSteps(archive, nodes);
  const std::vector<std::vector<size_t>> tasks = GroupByDiskPath(tree, steps);
  uint64_t total = 0;
  for (const auto& t : tasks) total += t.size();

  std::unique_ptr<TFolderHandle> root;
  try {
    root = TFileSystem::Current().OpenFolder(destination);
  } catch (const EVFSError& e) {
    throw EVFSError("can't use \"" + destination + "\" as the destination folder: " + e.what());
  }

  std::vector<std::string> errors(steps.size());
  std::vector<char> written(steps.size(), 0);
  std::atomic<bool> stop{false};
  std::atomic<bool> aborted{false};
  TProgressState state;
  auto runTask = [&](size_t t, TFolderReach& reach) {
    for (size_t s : tasks[t]) {
      if (stop) {
        aborted = true;
        return false;
      }
      uint32_t node = steps[s].Node;
      try {
        ExtractFileVia(archive, node, reach, [&](size_t n) {
          if (stop) throw TStopRequest{};
          state.AddBytes(n);
        });
        written[s] = 1;
      } catch (const TStopRequest&) {
        aborted = true;
        return false;
      } catch (const EVFSError& e) {
        errors[s] = e.what();
      }
      state.FileDone(ShownArchivePath(tree.Node(node).Path));
    }
    return true;
  };
  const std::vector<std::vector<size_t>> runs = RunsByFolder(tree, steps, tasks);
  auto runRun = [&](size_t r) {
    TFolderReach reach(*root);
    for (size_t t : runs[r])
      if (!runTask(t, reach)) return;
  };
  RunWatched([&] { ParallelFor(runs.size(), runRun); }, state, total, stop, control);

  TExtractOutcome outcome;
  outcome.Aborted = aborted;
  outcome.BytesExtracted = state.Snapshot(total).BytesDone;
  for (size_t s = 0; s < steps.size(); ++s) {
    const TStep& step = steps[s];
    std::string reason = step.IsFile ? errors[s] : step.Reason;
    if (written[s]) ++outcome.FilesExtracted;
    if (reason.empty()) continue;
    bool known = step.Node < tree.Count() && tree.Node(step.Node).IsLive();
    std::string path = known ? ShownArchivePath(tree.Node(step.Node).Path) : std::string();
    if (known && !step.IsFile) path += "/";
    outcome.Skipped.push_back({step.Node, path, reason});
  }
  return outcome;
}

std::string ExtractSummary(const TExtractOutcome& outcome) {
  std::string text =
      Grouped(outcome.FilesExtracted) + " file" + PluralSuffix(outcome.FilesExtracted) + " extracted";
  if (!outcome.Skipped.empty()) text += ", " + Grouped(outcome.Skipped.size()) + " skipped";
  if (outcome.Aborted) text += ", stopped before the end";
  return text;
}

}  // namespace vfs
