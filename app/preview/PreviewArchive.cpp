#include "PreviewArchive.h"

#include <chrono>
#include <thread>

#include "corvanta/Names.h"
#include "corvanta/Reader.h"
#include "corvanta/Archive.h"
#include "corvanta/Error.h"
#include "corvanta/Text.h"

namespace preview {

namespace {

// Between tries for the lock while a request holds the archive.
constexpr auto kLockRetry = std::chrono::milliseconds(50);

}  // namespace

size_t TStoredFile::Read(uint64_t offset, uint8_t* out, size_t count) { return range_.Read(offset, out, count); }

TPreviewArchive::TPreviewArchive(const std::string& hostPath) : path_(hostPath) {
  a_ = corvanta::Archive::Open(hostPath, corvanta::Access::Read);
}

TPreviewArchive::~TPreviewArchive() {
  range_.reset();
  try {
    a_.reset();
  } catch (const std::exception&) {
    // A read-only open has nothing to lose by closing badly.
  }
}

bool TPreviewArchive::TakeLock(const std::atomic<bool>& cancelled, std::optional<corvanta::Archive::Hold>& hold) {
  for (;;) {
    if (cancelled.load()) return false;
    try {
      hold.emplace(*a_, corvanta::LockFor::Reading);
      if (hold->Reloaded()) {
        // The tables were read again: node numbers and chains are new.
        range_.reset();
        cache_.Clear();
      }
      return true;
    } catch (const corvanta::Error& e) {
      if (e.Kind() != corvanta::ErrorKind::Locked) throw;
      // A request still holds the archive after the engine's wait.
      std::this_thread::sleep_for(kLockRetry);
    }
  }
}

TStoredFile TPreviewArchive::Find(const std::string& storedPath) {
  const uint32_t node = a_->Find(storedPath);
  if (node == corvanta::NoEntry || !a_->Node(node).IsLive())
    throw corvanta::Error("\"" + corvanta::Cp1252ToUtf8(storedPath) + "\" is no longer stored in " + path_,
                          corvanta::ErrorKind::NotFound);
  if (!range_ || rangeNode_ != node) {
    range_.reset();
    range_ = std::make_unique<corvanta::StoredFile>(*a_, node, cache_, node);
    rangeNode_ = node;
    const corvanta::Entry e = a_->Node(node);
    facts_.Size = range_->Size();
    facts_.StoredSize = e.StoredSize();
    facts_.Compressed = e.IsCompressed();
    facts_.FirstCluster = e.FirstCluster();
    facts_.Fragments = corvanta::FragmentCount(*a_, node);
    facts_.Date = e.DosDate();
  }
  return TStoredFile(*range_, facts_);
}

}  // namespace preview
