/*
 * Compresses a list of files on worker threads ahead of a consumer that takes the pieces in order.
 * The constructor cuts each file into jobs, and workers take them in sequence, at most
 * windowPieces_ beyond released_. The consumer calls Begin, then NextPiece repeatedly, then End,
 * and each step releases older jobs so the workers can move on. mutex_ guards the job states,
 * results and cursors that both sides use.
 */
#include "CompressAhead.h"

#include <algorithm>
#include <filesystem>

#include "FileInterface.h"
#include "HostPath.h"
#include "PieceCodec.h"
#include "VfsErrors.h"
#include "VfsTypes.h"

namespace vfs {

TCompressAhead::TCompressAhead(std::vector<std::string> paths) : paths_(std::move(paths)) {
  lengths_.resize(paths_.size());
  firstJob_.resize(paths_.size() + 1);
  for (size_t f = 0; f < paths_.size(); ++f) {
    std::error_code ec;
    uint64_t length = std::filesystem::file_size(PathFromUtf8(paths_[f]), ec);
    lengths_[f] = ec ? UINT64_MAX : length;
    firstJob_[f] = jobs_.size();
    // A file with unknown length, no bytes or more than 32 bits of length gets no jobs. Its
    // firstJob_ then equals that of the next file, which Begin takes as a refusal.
    if (ec || length == 0 || length > 0xFFFFFFFFull) continue;
    uint64_t pieces = (length + PieceInputSize - 1) / PieceInputSize;
    for (uint64_t k = 0; k < pieces; ++k) jobs_.push_back({uint32_t(f), uint32_t(k)});
  }
  // The extra element gives the last file an end as well, so firstJob_[f + 1] is valid for each f.
  firstJob_[paths_.size()] = jobs_.size();
  results_.resize(jobs_.size());
  states_.assign(jobs_.size(), TState::Pending);
  unsigned threads = CompressionThreads();
  windowPieces_ = std::max<size_t>(16, size_t(threads) * 8);
  if (jobs_.empty()) return;
  // Started last, because the workers read the vectors filled above without expecting them to
  // change size.
  for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
}

TCompressAhead::~TCompressAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  workAvailable_.notify_all();
  for (auto& w : workers_) w.join();
}

void TCompressAhead::Work() {
  std::vector<uint8_t> input;
  for (;;) {
    size_t job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workAvailable_.wait(lock, [&] {
        // The window bounds how many finished pieces wait in memory when the consumer is slower
        // than the workers.
        return stop_ || (nextJob_ < jobs_.size() && nextJob_ < released_ + windowPieces_);
      });
      if (stop_) return;
      job = nextJob_++;
      if (states_[job] == TState::Dropped) continue;
    }
    const TJob& j = jobs_[job];
    uint64_t offset = uint64_t(j.Piece) * PieceInputSize;
    size_t count = size_t(std::min<uint64_t>(PieceInputSize, lengths_[j.File] - offset));
    std::vector<uint8_t> out;
    bool ok = false;
    try {
      auto file = TFileSystem::Current().Open(paths_[j.File], TOpenMode::ReadOnly);
      input.resize(count);
      if (file->ReadAt(offset, input.data(), count) == count) {
        out = CompressPiece(input.data(), count);
        ok = true;
      }
    } catch (...) {
      // An exception that left the thread function would end the program, so it becomes a Failed
      // job instead.
      ok = false;
    }
    bool wanted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The consumer may have passed this job during the compression; its state is then Dropped
      // and the result is thrown away.
      if (states_[job] == TState::Pending) {
        states_[job] = ok ? TState::Done : TState::Failed;
        if (ok) results_[job] = std::move(out);
      }
      wanted = job == awaited_;
    }
    if (wanted) resultReady_.notify_one();
  }
}

// Frees the results of jobs before job and wakes as many workers as jobs
// came within the window.
void TCompressAhead::ReleaseUpTo(size_t job) {
  for (size_t k = released_; k < job && k < jobs_.size(); ++k) {
    states_[k] = TState::Dropped;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<uint8_t>().swap(results_[k]);
  }
  if (job <= released_) return;
  size_t opened = job - released_;
  released_ = job;
  if (opened >= workers_.size())
    workAvailable_.notify_all();
  else
    for (size_t k = 0; k < opened; ++k) workAvailable_.notify_one();
}

bool TCompressAhead::Begin(const std::string& path, uint64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The search starts behind the last file begun, so files have to be begun in the order of the
  // list. A path that isn't found leaves the cursor where it was.
  size_t f = fileCursor_;
  while (f < paths_.size() && paths_[f] != path) ++f;
  if (f == paths_.size()) return false;
  fileCursor_ = f + 1;
  ReleaseUpTo(firstJob_[f]);
  // A different length means that the prepared pieces may not fit the file any more. Its jobs are
  // dropped so that they don't hold up the window.
  if (lengths_[f] != length || firstJob_[f] == firstJob_[f + 1]) {
    ReleaseUpTo(firstJob_[f + 1]);
    return false;
  }
  current_ = f;
  pieceCursor_ = 0;
  return true;
}

std::optional<std::vector<uint8_t>> TCompressAhead::NextPiece() {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t job = firstJob_[current_] + pieceCursor_++;
  // An empty result stands both for the end of the file and for a piece that failed.
  if (job >= firstJob_[current_ + 1]) return std::nullopt;
  // Earlier pieces are taken; a file longer than the window needs the
  // workers to move on.
  ReleaseUpTo(job);
  awaited_ = job;
  resultReady_.wait(lock, [&] { return states_[job] != TState::Pending; });
  awaited_ = SIZE_MAX;
  if (states_[job] != TState::Done) return std::nullopt;
  std::vector<uint8_t> out = std::move(results_[job]);
  states_[job] = TState::Dropped;
  return out;
}

void TCompressAhead::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_ != SIZE_MAX) ReleaseUpTo(firstJob_[current_ + 1]);
  current_ = SIZE_MAX;
}

}  // namespace vfs
