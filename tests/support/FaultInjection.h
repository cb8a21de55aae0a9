// A file system that passes everything to the real one but fails the Nth
// write (counted over all files) with a chosen error.
#pragma once

#include <cerrno>
#include <cstdint>

#include "FileInterface.h"

namespace vfs::test {

class TFaultInjectingFileSystem : public TFileSystem {
 public:
  // failAt: the 1-based write to fail; 0 fails none. With persistent, every
  // later write fails too (a full disk); otherwise only that one.
  explicit TFaultInjectingFileSystem(uint64_t failAt = 0, int error = EIO, bool persistent = false)
      : failAt_(failAt), error_(error), persistent_(persistent) {}
  std::unique_ptr<TFileHandle> Open(const std::string& path, TOpenMode mode) override;
  bool Remove(const std::string& path) override { return PosixFileSystem().Remove(path); }
  TDiskKind Kind(const std::string& path) override { return PosixFileSystem().Kind(path); }

  uint64_t Writes() const { return writes_; }
  bool Failed() const { return failed_; }
  // Counts the write and says whether it must fail.
  bool NextWriteFails();
  int Error() const { return error_; }

 private:
  uint64_t failAt_;
  int error_;
  bool persistent_;
  uint64_t writes_ = 0;
  bool failed_ = false;
};

// Installs a file system for the lifetime of the guard.
class TInstallFileSystem {
 public:
  explicit TInstallFileSystem(TFileSystem& fs) { TFileSystem::Install(&fs); }
  ~TInstallFileSystem() { TFileSystem::Install(nullptr); }
};

}  // namespace vfs::test
