// Compresses the pieces of files that are about to be stored, on all
// cores, ahead of the sequential store that takes them in order. Storing
// stays sequential (clusters are taken in a fixed order); only the zlib work
// runs ahead, within a bounded window of pieces.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vfs {

class TCompressAhead {
 public:
  // paths: the files in the order they will be stored.
  explicit TCompressAhead(std::vector<std::string> paths);
  ~TCompressAhead();
  TCompressAhead(const TCompressAhead&) = delete;
  TCompressAhead& operator=(const TCompressAhead&) = delete;

  // The bytes of a file of one piece as a worker read them, so the store
  // needn't open it; false when they aren't to be had (the caller opens the
  // file itself). Begin for the same path follows.
  bool TakeWholeSource(const std::string& path, std::vector<uint8_t>& bytes);
  // Claims path, which must come later in the list than the file claimed
  // before (files passed over are dropped). False when there is nothing
  // prepared for it; the caller then compresses it itself.
  bool Begin(const std::string& path, uint64_t length);
  // The next piece of the claimed file, or nothing when it couldn't be
  // prepared (the caller compresses that piece itself).
  std::optional<std::vector<uint8_t>> NextPiece();
  void End();

 private:
  struct TJob {
    uint32_t File;
    uint32_t Piece;
  };
  enum class TState : uint8_t { Pending, Done, Failed, Dropped };
  void Work();
  size_t RoomAhead() const;
  void WakeWorkers(size_t batch);
  void ReleaseUpTo(size_t job);

  std::vector<std::string> paths_;
  std::vector<uint64_t> lengths_;
  std::vector<size_t> firstJob_;  // by file, plus one past the end
  std::vector<TJob> jobs_;
  std::vector<std::vector<uint8_t>> results_;
  std::vector<std::vector<uint8_t>> wholeSources_;  // by job, for files of one piece
  std::vector<TState> states_;
  size_t nextJob_ = 0;       // next job a worker takes
  size_t released_ = 0;      // jobs before this are consumed or dropped
  size_t windowPieces_;
  size_t fileCursor_ = 0;    // next file Begin looks at
  size_t current_ = SIZE_MAX;
  size_t pieceCursor_ = 0;
  size_t awaited_ = SIZE_MAX;  // the job the store waits for
  size_t idle_ = 0;            // workers waiting for a job
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable resultReady_;
  std::vector<std::thread> workers_;
};

}  // namespace vfs
