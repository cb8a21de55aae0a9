#include "PreviewArchive.h"

#include <chrono>
#include <thread>

#include "Codepage1252.h"
#include "PieceIndex.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace preview {

namespace {

// Between tries for the lock while a request holds the archive.
constexpr auto kLockRetry = std::chrono::milliseconds(50);

uint32_t FragmentsOf(const std::vector<uint32_t>& chain) {
  uint32_t runs = chain.empty() ? 0 : 1;
  for (size_t k = 1; k < chain.size(); ++k)
    if (chain[k] != chain[k - 1] + 1) ++runs;
  return runs;
}

}  // namespace

size_t TStoredFile::Read(uint64_t offset, uint8_t* out, size_t count) { return range_.Read(offset, out, count); }

TPreviewArchive::TPreviewArchive(const std::string& hostPath) : path_(hostPath) {
  a_ = std::make_unique<vfs::TVFSFile>();
  a_->Open(hostPath, true, {}, vfs::TAccess::ReadOnly);
  a_->HoldLock(vfs::TLockKind::None);
}

TPreviewArchive::~TPreviewArchive() {
  range_.reset();
  try {
    a_->Close();
  } catch (const std::exception&) {
    // A read-only open has nothing to lose by closing badly.
  }
}

bool TPreviewArchive::TakeLock(const std::atomic<bool>& cancelled) {
  for (;;) {
    if (cancelled.load()) return false;
    try {
      if (a_->HoldLock(vfs::TLockKind::Shared)) {
        // The tables were read again: node numbers and chains are new.
        range_.reset();
        cache_.Clear();
      }
      return true;
    } catch (const vfs::EVFSError&) {
      if (!StillLocked()) throw;
      // A request still holds the archive after the engine's wait.
      std::this_thread::sleep_for(kLockRetry);
    }
  }
}

bool TPreviewArchive::StillLocked() {
  if (!a_->IsOpen() || a_->LockHeld() != vfs::TLockKind::None) return false;
  if (!a_->File().TryLock(vfs::TLockKind::Shared)) return true;
  a_->File().TryLock(vfs::TLockKind::None);
  return false;
}

void TPreviewArchive::LetGo() { a_->HoldLock(vfs::TLockKind::None); }

TStoredFile TPreviewArchive::Find(const std::string& storedPath) {
  const uint32_t node = a_->Tree->FindPath(storedPath);
  if (node == vfs::NotFound || !a_->Tree->Node(node).IsLive() || !a_->Tree->Node(node).Entry)
    throw vfs::EVFSError("\"" + vfs::Cp1252ToUtf8(storedPath) + "\" is no longer stored in " + path_);
  if (!range_ || rangeNode_ != node) {
    range_.reset();
    range_ = std::make_unique<vfs::TStoredFileRange>(*a_, node, cache_, node);
    rangeNode_ = node;
    const vfs::TVFSEntry& e = *a_->Tree->Node(node).Entry;
    facts_.Size = range_->Size();
    facts_.StoredSize = e.Size;
    facts_.Compressed = vfs::HasAttr(e.Attribs, vfs::vfaCompressed);
    facts_.FirstCluster = e.FirstCluster;
    facts_.Fragments = FragmentsOf(a_->ChainOf(e));
    facts_.Date = e.Date;
  }
  return TStoredFile(*range_, facts_);
}

}  // namespace preview
