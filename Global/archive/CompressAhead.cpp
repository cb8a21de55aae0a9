/*
 * Compresses a list of files on worker threads ahead of a consumer that takes the pieces in order.
 * The constructor looks up the lengths and cuts the files into jobs; workers take these in
 * sequence, at most windowPieces_ beyond released_. For each file the consumer may first call
 * TakeWholeSource, then Begin, NextPiece repeatedly, and End. A job goes from Pending to Done or
 * Failed, and to Dropped once it is taken or passed over, with mutex_ guarding the states, results
 * and cursors.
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

namespace {

// The lengths of the files, UINT64_MAX where unknown, looked up on several
// threads: one stat a file is the main cost of a folder of small files.
std::vector<uint64_t> LengthsOf(const std::vector<std::string>& paths, unsigned threads) {
  std::vector<uint64_t> lengths(paths.size());
  auto lookUp = [&](size_t first, size_t step) {
    for (size_t f = first; f < paths.size(); f += step) {
      std::error_code ec;
      uint64_t length = std::filesystem::file_size(PathFromUtf8(paths[f]), ec);
      lengths[f] = ec ? UINT64_MAX : length;
    }
  };
  constexpr size_t kFilesPerThread = 256;
  // Extra threads start only from 512 files on. With 700 files and enough threads helpers is 2:
  // one new thread takes the odd indexes and the calling thread the even ones, so no element is
  // written twice.
  const size_t helpers = std::min<size_t>(threads, paths.size() / kFilesPerThread);
  std::vector<std::thread> lookers;
  for (size_t t = 1; t < helpers; ++t) lookers.emplace_back(lookUp, t, helpers);
  // helpers is 0 for a short list, and a step of 0 would never end the loop.
  lookUp(0, std::max<size_t>(helpers, 1));
  for (auto& l : lookers) l.join();
  return lengths;
}

}  // namespace

TCompressAhead::TCompressAhead(std::vector<std::string> paths) : paths_(std::move(paths)) {
  unsigned threads = CompressionThreads();
  lengths_ = LengthsOf(paths_, threads);
  firstJob_.resize(paths_.size() + 1);
  for (size_t f = 0; f < paths_.size(); ++f) {
    uint64_t length = lengths_[f];
    firstJob_[f] = jobs_.size();
    // Such files get no jobs, so their firstJob_ equals that of the next file and Begin refuses
    // them.
    if (length == UINT64_MAX || length == 0 || length > 0xFFFFFFFFull) continue;
    uint64_t pieces = (length + PieceInputSize - 1) / PieceInputSize;
    for (uint64_t k = 0; k < pieces; ++k) jobs_.push_back({uint32_t(f), uint32_t(k)});
  }
  firstJob_[paths_.size()] = jobs_.size();
  results_.resize(jobs_.size());
  wholeSources_.resize(jobs_.size());
  states_.assign(jobs_.size(), TState::Pending);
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
      // Counted under the lock, so WakeWorkers knows how many threads are waiting and can skip
      // pointless notifications.
      ++idle_;
      workAvailable_.wait(lock, [&] { return stop_ || RoomAhead() > 0; });
      --idle_;
      if (stop_) return;
      job = nextJob_++;
      if (states_[job] == TState::Dropped) continue;
    }
    const TJob& j = jobs_[job];
    uint64_t offset = uint64_t(j.Piece) * PieceInputSize;
    size_t count = size_t(std::min<uint64_t>(PieceInputSize, lengths_[j.File] - offset));
    // A file of one piece is read whole here, so the store needn't open it.
    const bool whole = firstJob_[j.File + 1] - firstJob_[j.File] == 1;
    std::vector<uint8_t> out;
    bool ok = false, wholeRead = false;
    try {
      auto file = TFileSystem::Current().Open(paths_[j.File], TOpenMode::ReadOnly);
      input.resize(count);
      if (file->ReadAt(offset, input.data(), count) == count) {
        out = CompressPiece(input.data(), count);
        ok = true;
        // The size is checked as well, so a file that has grown since its length was looked up
        // isn't taken for whole.
        wholeRead = whole && file->Size() == lengths_[j.File];
      }
    } catch (...) {
      ok = false;
    }
    bool wanted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The consumer may have passed this job in the meantime; its state is then Dropped and the
      // result is thrown away.
      if (states_[job] == TState::Pending) {
        states_[job] = ok ? TState::Done : TState::Failed;
        if (ok) results_[job] = std::move(out);
        // Copied, not moved, because input is the buffer this worker reuses for its next job.
        if (wholeRead) wholeSources_[job] = input;
      }
      wanted = job == awaited_;
    }
    if (wanted) resultReady_.notify_one();
  }
}

// How many jobs may be started now; the caller holds mutex_. With released_ at 10, a window of 16
// and nextJob_ at 20 it is 6, provided that there are at least 26 jobs.
size_t TCompressAhead::RoomAhead() const {
  size_t end = std::min(jobs_.size(), released_ + windowPieces_);
  return end > nextJob_ ? end - nextJob_ : 0;
}

// Wakes idle workers once enough jobs wait for them: a woken worker goes on
// until the window is full, so one wake a file would only cost the store.
void TCompressAhead::WakeWorkers(size_t batch) {
  size_t room = RoomAhead();
  if (idle_ == 0 || room < batch) return;
  // Rounds up to one worker per started batch: room for 10 jobs in batches of 4 wakes 3 workers,
  // or all of them if fewer are idle.
  size_t wanted = std::min(idle_, (room + batch - 1) / batch);
  if (wanted >= idle_)
    workAvailable_.notify_all();
  else
    for (size_t k = 0; k < wanted; ++k) workAvailable_.notify_one();
}

// Frees the results of jobs before job; workers are woken in batches.
void TCompressAhead::ReleaseUpTo(size_t job) {
  for (size_t k = released_; k < job && k < jobs_.size(); ++k) {
    states_[k] = TState::Dropped;
    std::vector<uint8_t>().swap(results_[k]);
    std::vector<uint8_t>().swap(wholeSources_[k]);
  }
  if (job <= released_) return;
  released_ = job;
  // With a window of 64, sleeping workers are left alone until there is room for 8 jobs. Whoever
  // then waits for a single job has to wake a worker for it.
  WakeWorkers(std::max<size_t>(1, windowPieces_ / 8));
}

// Hands over the bytes a worker read for a one-piece file. fileCursor_ stays put and the
// compressed result is kept, so Begin and NextPiece still work for the same file afterwards.
bool TCompressAhead::TakeWholeSource(const std::string& path, std::vector<uint8_t>& bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t f = fileCursor_;
  while (f < paths_.size() && paths_[f] != path) ++f;
  if (f == paths_.size() || firstJob_[f + 1] - firstJob_[f] != 1) return false;
  const size_t job = firstJob_[f];
  // A released job has lost its bytes already, so there is nothing to wait for.
  if (job < released_) return false;
  ReleaseUpTo(job);  // as Begin will: files passed over are dropped
  // ReleaseUpTo may have found too little room to wake anyone. Without this wake, idle workers
  // could sleep on while this thread waits for them.
  if (job >= nextJob_) WakeWorkers(1);
  awaited_ = job;
  resultReady_.wait(lock, [&] { return states_[job] != TState::Pending; });
  awaited_ = SIZE_MAX;
  // The size differs when the worker couldn't confirm that it had read the whole file, as
  // wholeSources_ is then left empty.
  if (states_[job] != TState::Done || wholeSources_[job].size() != lengths_[f]) return false;
  bytes = std::move(wholeSources_[job]);
  return true;
}

bool TCompressAhead::Begin(const std::string& path, uint64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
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

// Needs a Begin that returned true, because current_ is used as an index without a check. An empty
// result stands both for the end of the file and for a piece that failed.
std::optional<std::vector<uint8_t>> TCompressAhead::NextPiece() {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t job = firstJob_[current_] + pieceCursor_++;
  if (job >= firstJob_[current_ + 1]) return std::nullopt;
  // Earlier pieces are taken; a file longer than the window needs the
  // workers to move on.
  ReleaseUpTo(job);
  if (job >= nextJob_) WakeWorkers(1);  // no worker has it yet
  // Tells the workers which job to signal; they read it under the same lock, so the notification
  // can't be missed.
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
  // Also frees pieces that were not taken, for example when the consumer stopped early.
  if (current_ != SIZE_MAX) ReleaseUpTo(firstJob_[current_ + 1]);
  current_ = SIZE_MAX;
}

}  // namespace vfs
