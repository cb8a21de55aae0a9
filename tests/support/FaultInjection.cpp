#include "FaultInjection.h"

#include "VfsErrors.h"

namespace vfs::test {

namespace {

class TFaultyFile final : public TFileHandle {
 public:
  TFaultyFile(std::unique_ptr<TFileHandle> inner, TFaultInjectingFileSystem& fs)
      : TFileHandle(inner->Path()), inner_(std::move(inner)), fs_(fs) {}
  size_t ReadAt(uint64_t offset, void* buffer, size_t count) override {
    return inner_->ReadAt(offset, buffer, count);
  }
  void WriteAt(uint64_t offset, const void* buffer, size_t count) override {
    if (fs_.NextWriteFails())
      throw EVFSIoError("Can't write " + Path() + ": " + ErrnoText(fs_.Error()));
    inner_->WriteAt(offset, buffer, count);
  }
  uint64_t Size() override { return inner_->Size(); }
  void Reserve(uint64_t end) override { inner_->Reserve(end); }
  void Sync() override { inner_->Sync(); }

 private:
  std::unique_ptr<TFileHandle> inner_;
  TFaultInjectingFileSystem& fs_;
};

}  // namespace

std::unique_ptr<TFileHandle> TFaultInjectingFileSystem::Open(const std::string& path, TOpenMode mode) {
  return std::make_unique<TFaultyFile>(PosixFileSystem().Open(path, mode), *this);
}

bool TFaultInjectingFileSystem::NextWriteFails() {
  ++writes_;
  if (failAt_ == 0) return false;
  if (writes_ == failAt_ || (persistent_ && writes_ > failAt_)) {
    failed_ = true;
    return true;
  }
  return false;
}

}  // namespace vfs::test
