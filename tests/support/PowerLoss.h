// A file system that passes everything to the host's and keeps, for one
// folder, what a power loss at this moment could leave on the disk.
//
// It logs every call that changes a file of the folder. Bytes written to a
// file are durable only once that file is synced; names made, renamed or
// removed only once the folder is synced. Until then a power loss may keep
// any of them: PossibleStates builds the states from dropping all unsynced
// writes, a prefix of them or a subset of their 4 KiB blocks, and from
// dropping all unsynced names or all but a prefix of them. Syncs only
// reach the model: the host's disk is never synced.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileInterface.h"

namespace vfs::test {

// A folder's files by name, with their bytes.
using TDiskState = std::map<std::string, std::vector<uint8_t>>;

class TPowerLossFileSystem : public TFileSystem {
 public:
  // The folder's files as they are now count as durable.
  explicit TPowerLossFileSystem(std::string folder);
  ~TPowerLossFileSystem() override;

  // Runs after every change to a file of the folder, the change made.
  std::function<void()> AfterChange;
  // The states a power loss now could leave, each once; seed picks the
  // subsets of blocks.
  std::vector<TDiskState> PossibleStates(uint32_t seed) const;
  uint64_t Changes() const { return changes_; }

  std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) override;
  bool Remove(const std::string& path) override;
  TDiskKind Kind(const std::string& path) override { return HostFileSystem().Kind(path); }
  void Rename(const std::string& from, const std::string& to) override;
  void SyncFolder(const std::string& folder) override;

  // Called by the files it opens.
  struct TModel;
  TModel& Model() { return *model_; }
  void Changed();

 private:
  // The name within the folder, or empty for a path elsewhere.
  std::string NameOf(const std::string& path) const;
  std::string folder_;
  std::unique_ptr<TModel> model_;
  uint64_t changes_ = 0;
};

// The host's file system with every sync left out, for checking states
// whose durability doesn't matter quickly.
class TUnsyncedFileSystem : public TFileSystem {
 public:
  std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) override;
  bool Remove(const std::string& path) override { return HostFileSystem().Remove(path); }
  TDiskKind Kind(const std::string& path) override { return HostFileSystem().Kind(path); }
  void SyncFolder(const std::string&) override {}
};

// Writes a state into folder (emptied first).
void WriteDiskState(const std::string& folder, const TDiskState& state);
// The folder's files as they are.
TDiskState ReadDiskState(const std::string& folder);

}  // namespace vfs::test
