// A file system that passes everything to the real one but fails chosen
// operations, or "crashes" after a chosen write.
//
// Failures: the Nth open, read, write or fsync (counted over all files)
// throws EVFSIoError with a chosen error, once or from then on.
//
// A full disk: from the Nth write on, every write that needs more room
// (growing a file, reserving blocks past its end) fails with ENOSPC, as a
// real full disk fails them; overwrites in place, truncations, creating an
// empty file, renames and removals still work.
//
// Crashes: every operation that changes a disk counts as a write (writes,
// truncations, renames, removals, creating opens). After write N the
// process is taken to have died: write N is torn to a prefix, and it and
// every later change throw TSimulatedCrash without touching the disk.
// TSimulatedCrash is no std::exception, so no handler of the engine takes
// it for an error it could mend. Every write that returned counts as
// durable, in order, so syncs only count (and may be failed).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "FileInterface.h"

namespace vfs::test {

struct TSimulatedCrash {};

enum class TFaultOp { Open, Read, Write, Sync };

class TFaultInjectingFileSystem : public TFileSystem {
 public:
  // failAt: the 1-based write to fail; 0 fails none. With persistent, every
  // later write fails too (a full disk); otherwise only that one.
  explicit TFaultInjectingFileSystem(uint64_t failAt = 0, int error = EIO, bool persistent = false);

  // Fails operation number at (1-based) of a kind; 0 fails none.
  void Fail(TFaultOp op, uint64_t at, int error = EIO, bool persistent = false);
  // Fills the disk at write number n (1-based); 0 never fills it.
  void FillDiskAt(uint64_t n) { fullAt_ = n; }
  bool DiskFull() const { return fullAt_ != 0 && Writes() + 1 >= fullAt_; }
  // Dies at write number n (1-based): its first tornBytes bytes reach the
  // disk (all of them when it is shorter), nothing after it does.
  void CrashAt(uint64_t n, size_t tornBytes = 0);

  std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) override;
  bool Remove(const std::string& path) override;
  TDiskKind Kind(const std::string& path) override { return PosixFileSystem().Kind(path); }
  void Rename(const std::string& from, const std::string& to) override;
  void SyncFolder(const std::string& folder) override;

  uint64_t Writes() const { return count_[size_t(TFaultOp::Write)]; }
  uint64_t Count(TFaultOp op) const { return count_[size_t(op)]; }
  bool Failed() const { return failed_; }
  bool Crashed() const { return crashed_; }

  // Counts an operation and throws when it must fail.
  void Check(TFaultOp op, const std::string& path);
  // Counts a change to the disk; returns how many of count bytes may reach
  // it (count, or the torn prefix), or throws TSimulatedCrash, or EVFSIoError
  // when it needs room on a full disk.
  size_t CheckWrite(const std::string& path, size_t count, bool needsRoom = false);

 private:
  struct TFault {
    uint64_t At = 0;
    int Error = EIO;
    bool Persistent = false;
  };
  // Sources are read on the compress-ahead threads too.
  TFault faults_[4];
  std::atomic<uint64_t> count_[4] = {};
  uint64_t fullAt_ = 0;
  uint64_t crashAt_ = 0;
  size_t tornBytes_ = 0;
  std::atomic<bool> failed_ = false;
  std::atomic<bool> crashed_ = false;
};

// Installs a file system for the lifetime of the guard.
class TInstallFileSystem {
 public:
  explicit TInstallFileSystem(TFileSystem& fs) { TFileSystem::Install(&fs); }
  ~TInstallFileSystem() { TFileSystem::Install(nullptr); }
};

}  // namespace vfs::test
