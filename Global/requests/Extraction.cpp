#include "Extraction.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>

#include "Codepage1252.h"
#include "FolderHandle.h"
#include "SafePath.h"
#include "StoredFileReader.h"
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

// Folders below the destination, held open while a request runs so that
// the files of one folder don't each walk down to it name by name again.
// Each is reached from its parent's descriptor, made when missing and
// refused where a link or a non-folder stands. A few dozen at most are
// held, the one used longest ago let go first.
class TFolderCache {
 public:
  explicit TFolderCache(TFolderHandle& root) : root_(std::shared_ptr<void>(), &root) {}

  // The folder of the first count names.
  std::shared_ptr<TFolderHandle> Folder(const std::vector<std::string>& names, size_t count) {
    if (count == 0) return root_;
    std::string key = names[0];
    for (size_t k = 1; k < count; ++k) key += "/" + names[k];
    if (auto held = Find(key)) return held;
    std::shared_ptr<TFolderHandle> made = Folder(names, count - 1)->Folder(names[count - 1]);
    Keep(key, made);
    return made;
  }

 private:
  static constexpr size_t kMostHeld = 64;
  struct THeld {
    std::shared_ptr<TFolderHandle> Folder;
    uint64_t LastUse = 0;
  };

  std::shared_ptr<TFolderHandle> Find(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(key);
    if (it == held_.end()) return nullptr;
    it->second.LastUse = ++uses_;
    return it->second.Folder;
  }
  void Keep(const std::string& key, std::shared_ptr<TFolderHandle> folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.size() >= kMostHeld)
      held_.erase(std::min_element(held_.begin(), held_.end(), [](const auto& a, const auto& b) {
        return a.second.LastUse < b.second.LastUse;
      }));
    held_[key] = {std::move(folder), ++uses_};
  }

  std::shared_ptr<TFolderHandle> root_;  // not owned
  std::mutex mutex_;
  std::unordered_map<std::string, THeld> held_;
  uint64_t uses_ = 0;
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

std::string Quoted(const std::string& archivePath) { return "\"" + ShownArchivePath(archivePath) + "\""; }

// The names of a stored path on disk, or EVFSError when one isn't safe.
std::vector<std::string> DiskNamesOf(const std::string& archivePath) {
  std::string reason;
  auto relative = HostRelativePath(archivePath, &reason);
  if (!relative) throw EVFSError(Quoted(archivePath) + " was not extracted: its path has " + reason);
  return NamesOf(*relative);
}

// A file written under a temporary name of its folder, which takes its own
// name only once it is whole. Until then nothing standing under that name
// changes, and whatever ends the work early, the temporary file goes.
class TPendingFile {
 public:
  explicit TPendingFile(TFolderHandle& folder) : folder_(folder), file_(folder.NewTempFile(&name_)) {}
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;
  ~TPendingFile() {
    if (name_.empty()) return;
    file_.reset();
    try {
      folder_.RemoveFile(name_);
    } catch (...) {
      // Nothing more can be done from a destructor; the name is a hidden one.
    }
  }

  TFileHandle& File() { return *file_; }
  void FinishAs(const std::string& name) {
    file_.reset();
    folder_.Rename(name_, name);
    name_.clear();
  }

 private:
  TFolderHandle& folder_;
  std::string name_;
  std::unique_ptr<TFileHandle> file_;
};

uint64_t DeclaredLength(const TVFSEntry& entry) {
  return HasAttr(entry.Attribs, vfaCompressed) ? entry.UnCompSize : entry.Size;
}

std::string DamagedText(const TVFSFile& archive, uint32_t node, const std::string& damage) {
  return archive.FileName + ": " + Quoted(archive.Tree->Node(node).Path) + " is damaged: " + damage;
}

// What writing an entry's bytes came to: how many reached the file, and
// why that is not the whole file (empty when it is).
struct TWritten {
  uint64_t Length = 0;
  std::string Damage;
};

// Streams the entry into file: all of it, or for an entry known damaged
// only what lies before the damage. A failure on the disk's side, or a
// stop asked through written, is thrown; damage is told in the result.
TWritten WriteContents(TVFSFile& archive, uint32_t node, TFileHandle& file,
                       const std::function<void(size_t)>& written) {
  TWritten result;
  const std::string known = archive.NodeDamage(node);
  bool diskFailed = false;
  auto sink = [&](const uint8_t* data, size_t count) {
    try {
      file.WriteAt(result.Length, data, count);
      result.Length += count;
      if (written) written(count);
    } catch (...) {
      diskFailed = true;
      throw;
    }
  };
  try {
    if (known.empty()) archive.ReadFileContents(node, sink);
    else ReadSoundPart(archive, node, sink);
  } catch (const EVFSError& e) {
    if (diskFailed) throw;
    result.Damage = e.what();
  }
  const TVFSEntry& entry = *archive.Tree->Node(node).Entry;
  if (!known.empty()) result.Damage = DamagedText(archive, node, known);
  else if (result.Damage.empty() && result.Length != DeclaredLength(entry))
    result.Damage = DamagedText(archive, node,
                                "it gave " + std::to_string(result.Length) + " bytes of the " +
                                    std::to_string(DeclaredLength(entry)) + " it records");
  return result;
}

}  // namespace

namespace {

// ExtractFileBelow, its folders reached through folders.
void ExtractFileInto(TVFSFile& archive, uint32_t node, TFolderCache& folders,
                     const std::function<void(size_t)>& written, const TExtractOptions& options) {
  const std::string& path = archive.Tree->Node(node).Path;
  const std::vector<std::string> names = DiskNamesOf(path);
  const std::string known = archive.NodeDamage(node);
  if (!known.empty() && !options.KeepPartial) throw EVFSError(DamagedText(archive, node, known), ErrorKind::Damaged);
  const std::string notExtracted = Quoted(path) + " was not extracted: ";

  std::shared_ptr<TFolderHandle> parent;
  std::optional<TPendingFile> out;
  TWritten result;
  try {
    parent = folders.Folder(names, names.size() - 1);
    out.emplace(*parent);
    result = WriteContents(archive, node, out->File(), written);
  } catch (const EVFSError& e) {
    throw EVFSError(notExtracted + e.what());
  }
  // A damaged entry leaves nothing, or what it gave as NAME.partial.
  if (!result.Damage.empty() && (!options.KeepPartial || result.Length == 0))
    throw EVFSError(result.Damage, ErrorKind::Damaged);
  const std::string name = result.Damage.empty() ? names.back() : names.back() + ".partial";
  try {
    out->FinishAs(name);
  } catch (const EVFSError& e) {
    throw EVFSError((result.Damage.empty() ? notExtracted : result.Damage + "; ") + e.what());
  }
  if (!result.Damage.empty())
    throw EVFSError(result.Damage + "; the " + Grouped(result.Length) + " bytes read before the damage are kept as \"" +
                    ShownArchivePath(path) + ".partial\"");
}

// Makes a stored directory's folder, and those on the way to it.
void MakeFolderInto(const std::string& archivePath, TFolderCache& folders) {
  const std::vector<std::string> names = DiskNamesOf(archivePath);
  try {
    folders.Folder(names, names.size());
  } catch (const EVFSError& e) {
    throw EVFSError(Quoted(archivePath) + " was not extracted: " + e.what());
  }
}

}  // namespace

void ExtractFileBelow(TVFSFile& archive, uint32_t node, TFolderHandle& folder,
                      const std::function<void(size_t)>& written, const TExtractOptions& options) {
  TFolderCache folders(folder);
  ExtractFileInto(archive, node, folders, written, options);
}

std::vector<uint32_t> EveryEntry(const TVFSFile& archive) {
  std::vector<uint32_t> nodes;
  const TVFSTree& tree = *archive.Tree;
  for (uint32_t i = 0; i < tree.Count(); ++i)
    if (tree.Node(i).IsLive() && tree.Node(i).IsRootLevel()) nodes.push_back(i);
  return nodes;
}

namespace {

// One step of the request in archive order: a file to write, a folder to
// make, or an entry skipped before any writing (Reason set).
enum class TStepKind { File, Folder, Skipped };

struct TStep {
  uint32_t Node;
  TStepKind Kind;
  std::string Reason;
};

// Why a directory's contents can't all be extracted, or empty.
std::string DirectoryProblem(TVFSFile& a, uint32_t node) {
  const TTreeFileInfo& info = a.Tree->Node(node);
  const std::string quoted = Quoted(info.Path);
  std::string damage = a.NodeDamage(node);
  if (!damage.empty())
    return a.FileName + ": " + quoted + " is damaged, so nothing it holds can be extracted: " + damage;
  if (info.Entry->Size % EntryRecordSize != 0)
    return a.FileName + ": " + quoted + " is damaged: its data of " + std::to_string(info.Entry->Size) +
           " bytes ends inside a record, so an entry it holds can't be read";
  return {};
}

class TPlanner {
 public:
  TPlanner(TVFSFile& a, const TExtractOptions& options)
      : a_(a), tree_(*a.Tree), options_(options), seen_(tree_.Count(), false) {}

  // Every entry below the given nodes, children in slot order, each node once.
  std::vector<TStep> Plan(const std::vector<uint32_t>& nodes) {
    for (uint32_t top : nodes) {
      if (top >= tree_.Count() || !tree_.Node(top).IsLive()) {
        steps_.push_back({top, TStepKind::Skipped, "entry " + std::to_string(top) + " is not in the archive"});
        continue;
      }
      Walk(top);
    }
    return std::move(steps_);
  }

 private:
  void Walk(uint32_t top) {
    tree_.ForEachBelow(top, [this](uint32_t n) {
      if (!Live(n) || seen_[n]) return false;
      seen_[n] = true;
      if (!IsDirectory(n)) {
        steps_.push_back({n, TStepKind::File, {}});
        return false;
      }
      std::string problem = DirectoryProblem(a_, n);
      if (!problem.empty()) steps_.push_back({n, TStepKind::Skipped, problem});
      else if (!MadeByAChild(n)) steps_.push_back({n, TStepKind::Folder, {}});
      return true;
    });
  }

  bool Live(uint32_t n) const { return n < tree_.Count() && tree_.Node(n).IsLive(); }
  bool IsDirectory(uint32_t n) const { return HasAttr(tree_.Node(n).Entry->Attribs, vfaDirectory); }

  // Writing a child makes the folder on its way: only a directory none of
  // whose children gets that far needs a step of its own.
  bool MadeByAChild(uint32_t directory) const {
    for (uint32_t c : tree_.Node(directory).Children) {
      if (!Live(c)) continue;
      std::string reason;
      if (!HostRelativePath(tree_.Node(c).Path, &reason)) continue;
      bool reachesItsFolder = IsDirectory(c) ? DirectoryProblem(a_, c).empty()
                                             : options_.KeepPartial || a_.NodeDamage(c).empty();
      if (reachesItsFolder) return true;
    }
    return false;
  }

  TVFSFile& a_;
  const TVFSTree& tree_;
  const TExtractOptions& options_;
  std::vector<bool> seen_;
  std::vector<TStep> steps_;
};

// Steps of files that land on one disk path share a task, in archive
// order, so the last one wins as it would one by one.
std::vector<std::vector<size_t>> GroupByDiskPath(const TVFSTree& tree, const std::vector<TStep>& steps) {
  std::vector<std::vector<size_t>> tasks;
  std::unordered_map<std::string, size_t> taskOfPath;
  for (size_t s = 0; s < steps.size(); ++s) {
    if (steps[s].Kind != TStepKind::File) continue;
    auto [it, fresh] = taskOfPath.try_emplace(AsciiLower(tree.Node(steps[s].Node).Path), tasks.size());
    if (fresh) tasks.emplace_back();
    tasks[it->second].push_back(s);
  }
  return tasks;
}

// The tasks in an order that takes the folders in turn: the first file of
// each folder, then the second of each, and so on. Making a file and
// renaming it both lock its folder, so workers spread over many folders
// wait for each other far less than workers crowding into one.
std::vector<std::vector<size_t>> TakingFoldersInTurn(const TVFSTree& tree, const std::vector<TStep>& steps,
                                                     std::vector<std::vector<size_t>> tasks) {
  std::unordered_map<int32_t, size_t> filesSeen;  // by parent directory
  std::vector<size_t> turn(tasks.size());
  for (size_t t = 0; t < tasks.size(); ++t) turn[t] = filesSeen[tree.Node(steps[tasks[t][0]].Node).Parent]++;
  std::vector<size_t> order(tasks.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return turn[a] < turn[b]; });
  std::vector<std::vector<size_t>> ordered;
  ordered.reserve(tasks.size());
  for (size_t t : order) ordered.push_back(std::move(tasks[t]));
  return ordered;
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
                               const std::string& destination, const TExtractControl& control,
                               const TExtractOptions& options) {
  const TVFSTree& tree = *archive.Tree;
  const std::vector<TStep> steps = TPlanner(archive, options).Plan(nodes);
  std::vector<std::vector<size_t>> tasks = TakingFoldersInTurn(tree, steps, GroupByDiskPath(tree, steps));
  uint64_t total = 0;
  for (const auto& t : tasks) total += t.size();
  for (size_t s = 0; s < steps.size(); ++s)
    if (steps[s].Kind == TStepKind::Folder) tasks.push_back({s});

  std::unique_ptr<TFolderHandle> root;
  try {
    root = TFileSystem::Current().OpenFolder(destination);
  } catch (const EVFSError& e) {
    throw EVFSError("can't use \"" + destination + "\" as the destination folder: " + e.what());
  }
  TFolderCache folders(*root);

  std::vector<std::string> errors(steps.size());
  std::vector<char> written(steps.size(), 0);
  std::atomic<bool> stop{false};
  std::atomic<bool> aborted{false};
  TProgressState state;
  auto runStep = [&](const TStep& step) {
    if (step.Kind == TStepKind::Folder) return MakeFolderInto(tree.Node(step.Node).Path, folders);
    ExtractFileInto(
        archive, step.Node, folders,
        [&](size_t n) {
          if (stop) throw TStopRequest{};
          state.AddBytes(n);
        },
        options);
  };
  auto runTask = [&](size_t t) {
    for (size_t s : tasks[t]) {
      if (stop) {
        aborted = true;
        return;
      }
      try {
        runStep(steps[s]);
        written[s] = 1;
      } catch (const TStopRequest&) {
        aborted = true;
        return;
      } catch (const EVFSError& e) {
        errors[s] = e.what();
      }
      if (steps[s].Kind == TStepKind::File) state.FileDone(ShownArchivePath(tree.Node(steps[s].Node).Path));
    }
  };
  RunWatched([&] { ParallelFor(tasks.size(), runTask); }, state, total, stop, control);

  TExtractOutcome outcome;
  outcome.Aborted = aborted;
  outcome.BytesExtracted = state.Snapshot(total).BytesDone;
  for (size_t s = 0; s < steps.size(); ++s) {
    const TStep& step = steps[s];
    std::string reason = step.Kind == TStepKind::Skipped ? step.Reason : errors[s];
    if (written[s] && step.Kind == TStepKind::File) ++outcome.FilesExtracted;
    if (reason.empty()) continue;
    bool known = step.Node < tree.Count() && tree.Node(step.Node).IsLive();
    std::string path = known ? ShownArchivePath(tree.Node(step.Node).Path) : std::string();
    if (known && step.Kind != TStepKind::File) path += "/";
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
