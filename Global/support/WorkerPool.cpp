#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vfs {

namespace {

// One loop handed to the pool.
struct TLoop {
  const std::function<void(size_t)>* Work;
  size_t Count;
  std::atomic<size_t> Next{0};
  std::atomic<size_t> Done{0};
  std::mutex ErrorMutex;
  std::exception_ptr Error;

  // Runs iterations until none is left.
  void Drain() {
    for (size_t k; (k = Next++) < Count;) {
      try {
        (*Work)(k);
      } catch (...) {
        std::lock_guard<std::mutex> lock(ErrorMutex);
        if (!Error) Error = std::current_exception();
      }
      ++Done;
    }
  }
};

class TPool {
 public:
  TPool() {
    unsigned n = std::thread::hardware_concurrency();
    threads_ = n == 0 ? 1 : n;
    for (unsigned t = 1; t < threads_; ++t) workers_.emplace_back([this] { Run(); });
  }
  ~TPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
  }
  unsigned Threads() const { return threads_; }

  void For(size_t count, const std::function<void(size_t)>& work) {
    auto loop = std::make_shared<TLoop>();
    loop->Work = &work;
    loop->Count = count;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loops_.push_back(loop);
    }
    // The caller takes an iteration itself; a short loop wakes no more
    // workers than it has iterations for.
    if (count > threads_) {
      wake_.notify_all();
    } else {
      for (size_t k = 1; k < count; ++k) wake_.notify_one();
    }
    loop->Drain();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      std::erase(loops_, loop);
      finished_.wait(lock, [&] { return loop->Done == loop->Count; });
    }
    if (loop->Error) std::rethrow_exception(loop->Error);
  }

  // Runs job on the next worker that is free; workers take jobs before
  // they help with loops.
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  std::shared_ptr<TLoop> LoopWithWork() const {
    for (auto& l : loops_)
      if (l->Next < l->Count) return l;
    return nullptr;
  }

  void Run() {
    for (;;) {
      std::shared_ptr<TLoop> loop;
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !jobs_.empty() || LoopWithWork(); });
        if (stop_) return;
        // A job first: a loop's own caller drains it anyway.
        if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        } else {
          loop = LoopWithWork();
        }
      }
      if (job) {
        job();
        continue;
      }
      // The caller drains without the lock, so the loop may be taken up
      // between the wait and the search.
      if (!loop) continue;
      loop->Drain();
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.notify_all();
    }
  }

  unsigned threads_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<TLoop>> loops_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
};

TPool& Pool() {
  static TPool pool;
  return pool;
}

}  // namespace

unsigned WorkerThreads() { return Pool().Threads(); }

void ParallelFor(size_t count, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  if (count == 1) {
    work(0);
    return;
  }
  Pool().For(count, work);
}

// Jobs in order, or with no worker in the pool, get a thread of their own.
TBackgroundJobs::TBackgroundJobs(TOrder order, unsigned most)
    : most_(most == 0 ? WorkerThreads() : most) {
  if (order == TOrder::AsPosted || WorkerThreads() == 1) runner_ = std::thread([this] { RunInOrder(); });
}

TBackgroundJobs::~TBackgroundJobs() {
  try {
    Finish();
  } catch (...) {
  }
}

void TBackgroundJobs::Post(std::function<void()> job) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_;
    jobs_.push_back(std::move(job));
    if (!runner_.joinable() && running_ < most_) {
      ++running_;
      start = true;
    }
  }
  if (runner_.joinable())
    wake_.notify_one();
  else if (start)
    Pool().Post([this] { RunQueued(); });
}

// Runs the first queued job with the lock let go; the job is gone before
// Finish may return.
void TBackgroundJobs::RunNext(std::unique_lock<std::mutex>& lock) {
  std::function<void()> job = std::move(jobs_.front());
  jobs_.pop_front();
  lock.unlock();
  std::exception_ptr error;
  try {
    job();
  } catch (...) {
    error = std::current_exception();
  }
  job = nullptr;
  lock.lock();
  if (error && !error_) error_ = error;
  --pending_;
}

// On a worker of the pool: the queued jobs, until none is left.
void TBackgroundJobs::RunQueued() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!jobs_.empty()) RunNext(lock);
  --running_;
  if (pending_ == 0 && running_ == 0) done_.notify_all();
}

void TBackgroundJobs::RunInOrder() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    RunNext(lock);
    if (pending_ == 0) done_.notify_all();
  }
}

void TBackgroundJobs::Finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    wake_.notify_one();
    done_.wait(lock, [&] { return pending_ == 0 && running_ == 0; });
  }
  if (runner_.joinable()) runner_.join();
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace vfs
