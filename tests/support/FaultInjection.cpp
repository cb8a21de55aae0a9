/*
 * Wraps the real file system so that a chosen open, read, write or sync fails, the disk fills up,
 * or a crash cuts a write short. Each opened file keeps a reference to the file system, which must
 * outlive it, and asks it before acting. Counts are therefore shared by all files. Truncating,
 * creating, removing and renaming count as writes too.
 */
#include "FaultInjection.h"

#include "VfsErrors.h"

namespace vfs::test {

namespace {

class TFaultyFile final : public TFileHandle {
 public:
  // The base is initialised before inner_, so the path is read before the pointer is moved from.
  TFaultyFile(std::unique_ptr<TFileHandle> inner, TFaultInjectingFileSystem& fs)
      : TFileHandle(inner->Path()), inner_(std::move(inner)), fs_(fs) {}
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    fs_.Check(TFaultOp::Read, Path());
    return inner_->ReadAt(offset, buffer, count);
  }
  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    // Only a write that ends past the current size needs room; overwriting still works on a full
    // disk.
    size_t allowed = fs_.CheckWrite(Path(), count, offset + count > inner_->Size());
    if (allowed < count) {
      if (allowed > 0) inner_->WriteAt(offset, buffer, allowed);
      throw TSimulatedCrash{};
    }
    inner_->WriteAt(offset, buffer, count);
  }
  uint64_t Size() override { return inner_->Size(); }
  void Reserve(uint64_t end) override {
    if (fs_.DiskFull() && end > inner_->Size())
      throw EVFSIoError("Not enough disk space for " + Path() + ": " + ErrnoText(ENOSPC));
    inner_->Reserve(end);
  }
  // On this disk every write that returned is durable, in order: a sync
  // only counts, and may fail.
  void Sync() override { fs_.Check(TFaultOp::Sync, Path()); }
  void Truncate(uint64_t length) override {
    if (fs_.CheckWrite(Path(), 1) == 0) throw TSimulatedCrash{};
    inner_->Truncate(length);
  }
  bool TryLock(TLockKind kind) override { return inner_->TryLock(kind); }
  TFileStamp Stamp() override { return inner_->Stamp(); }

 private:
  std::unique_ptr<TFileHandle> inner_;
  TFaultInjectingFileSystem& fs_;
};

}  // namespace

TFaultInjectingFileSystem::TFaultInjectingFileSystem(uint64_t failAt, int error, bool persistent) {
  Fail(TFaultOp::Write, failAt, error, persistent);
}

// Replaces the plan but leaves the count running, so "at" counts from the first such operation,
// not from this call.
void TFaultInjectingFileSystem::Fail(TFaultOp op, uint64_t at, int error, bool persistent) {
  faults_[size_t(op)] = {at, error, persistent};
}

void TFaultInjectingFileSystem::CrashAt(uint64_t n, size_t tornBytes) {
  crashAt_ = n;
  tornBytes_ = tornBytes;
}

void TFaultInjectingFileSystem::Check(TFaultOp op, const std::string& path) {
  const uint64_t n = ++count_[size_t(op)];
  const TFault& f = faults_[size_t(op)];
  // At 0 means no fault. With At 3, only the third operation fails, or the third and all later
  // ones when persistent.
  if (f.At == 0 || !(n == f.At || (f.Persistent && n > f.At))) return;
  failed_ = true;
  static const char* const kVerb[] = {"open", "read", "write", "sync"};
  throw EVFSIoError(std::string("Can't ") + kVerb[size_t(op)] + " " + path + ": " + ErrnoText(f.Error), f.Error);
}

size_t TFaultInjectingFileSystem::CheckWrite(const std::string& path, size_t count, bool needsRoom) {
  if (crashed_) throw TSimulatedCrash{};
  Check(TFaultOp::Write, path);
  if (needsRoom && fullAt_ != 0 && Writes() >= fullAt_) {
    failed_ = true;
    throw EVFSIoError("Can't write " + path + ": " + ErrnoText(ENOSPC));
  }
  if (crashAt_ == 0 || Writes() < crashAt_) return count;
  crashed_ = true;
  // With CrashAt(3, 10), a third write of 100 bytes stores 10 and throws. One of 8 bytes
  // completes, and the crash shows at the next write.
  return std::min(count, tornBytes_);
}

std::unique_ptr<TFileHandle> TFaultInjectingFileSystem::Open(const std::string& path, TOpenMode mode) {
  Check(TFaultOp::Open, path);
  if (mode == TOpenMode::CreateTruncate && CheckWrite(path, 1) == 0) throw TSimulatedCrash{};
  return std::make_unique<TFaultyFile>(PosixFileSystem().Open(path, mode), *this);
}

bool TFaultInjectingFileSystem::Remove(const std::string& path) {
  // A count of 1 makes this all or nothing: at the crash point it is done only if tornBytes_ is at
  // least 1.
  if (CheckWrite(path, 1) == 0) throw TSimulatedCrash{};
  return PosixFileSystem().Remove(path);
}

void TFaultInjectingFileSystem::Rename(const std::string& from, const std::string& to) {
  if (CheckWrite(from, 1) == 0) throw TSimulatedCrash{};
  PosixFileSystem().Rename(from, to);
}

void TFaultInjectingFileSystem::SyncFolder(const std::string& folder) { Check(TFaultOp::Sync, folder); }

}  // namespace vfs::test
