// The preview's own read-only open of the archive the window shows.
//
// The window's archive handle belongs to its request worker: a request changes
// its tables and tree and moves its read position, and nothing in it guards
// against a second thread. So the preview opens the archive a second time,
// read-only, and finds stored files by path in that open's own tree. Its
// reads take the archive's shared lock for their length, as another program
// would: the lock belongs to the open file, so a request of the window
// (which holds the exclusive lock while it changes the archive) and a
// preview read exclude each other, and taking the lock reloads the tables
// when a request changed the archive since. One read at a time uses the
// open, whatever thread it runs on.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <optional>

#include "corvanta/Archive.h"
#include "corvanta/Reader.h"


namespace preview {

// What the listing's columns don't say about a stored file.
struct TStoredFacts {
  uint64_t Size = 0;        // what it reads as
  uint32_t StoredSize = 0;  // what its chain holds
  bool Compressed = false;
  uint32_t FirstCluster = 0;
  uint32_t Fragments = 0;  // runs of consecutive clusters in its chain
  int32_t Date = 0;
};

// A stored file found under the lock, for the length of one read.
class TStoredFile {
 public:
  const TStoredFacts& Facts() const { return facts_; }
  // Reads up to count bytes at offset; short only at the end. Throws
  // EVFSError naming the entry when it is damaged.
  size_t Read(uint64_t offset, uint8_t* out, size_t count);

 private:
  friend class TPreviewArchive;
  TStoredFile(corvanta::StoredFile& range, const TStoredFacts& facts) : range_(range), facts_(facts) {}
  corvanta::StoredFile& range_;
  TStoredFacts facts_;
};

class TPreviewArchive {
 public:
  // Opens the archive read-only and lets go of its lock; throws EVFSError.
  explicit TPreviewArchive(const std::string& hostPath);
  ~TPreviewArchive();
  const std::string& Path() const { return path_; }

  // Runs use on the stored file at storedPath (Windows-1252, "\" between
  // names) under the archive's shared lock. Waits while a request holds the
  // archive, until cancelled is set. Throws EVFSError when the file is not
  // stored, is damaged or the archive can't be read; returns false when
  // cancelled first.
  template <class F>
  bool Read(const std::string& storedPath, const std::atomic<bool>& cancelled, F&& use) {
    std::lock_guard one(mutex_);
    std::optional<corvanta::Archive::Hold> hold;
    if (!TakeLock(cancelled, hold)) return false;
    TStoredFile file = Find(storedPath);
    use(file);
    return true;
  }

  // Bytes the decoded pieces of compressed files may hold.
  static constexpr size_t CacheBytes = 8u << 20;

 private:
  bool TakeLock(const std::atomic<bool>& cancelled, std::optional<corvanta::Archive::Hold>& hold);
  TStoredFile Find(const std::string& storedPath);

  std::string path_;
  std::unique_ptr<corvanta::Archive> a_;
  corvanta::PieceCache cache_{CacheBytes};
  uint32_t rangeNode_ = 0;
  std::unique_ptr<corvanta::StoredFile> range_;  // of the file read last
  TStoredFacts facts_;                            // of that file
  std::mutex mutex_;
};

}  // namespace preview
