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
    wake_.notify_all();
    loop->Drain();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      std::erase(loops_, loop);
      finished_.wait(lock, [&] { return loop->Done == loop->Count; });
    }
    if (loop->Error) std::rethrow_exception(loop->Error);
  }

 private:
  void Run() {
    for (;;) {
      std::shared_ptr<TLoop> loop;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] {
          if (stop_) return true;
          for (auto& l : loops_)
            if (l->Next < l->Count) return true;
          return false;
        });
        if (stop_) return;
        for (auto& l : loops_)
          if (l->Next < l->Count) {
            loop = l;
            break;
          }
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

// The runner thread takes part in the pool's loop, so one pool thread stays
// free for the loops the jobs themselves start.
TBackgroundJobs::TBackgroundJobs(TOrder order)
    : runner_([this, order] {
        if (order == TOrder::AsPosted) return RunJobs();
        ParallelFor(std::max(1u, WorkerThreads() - 1), [this](size_t) { RunJobs(); });
      }) {}

TBackgroundJobs::~TBackgroundJobs() {
  try {
    Finish();
  } catch (...) {
  }
}

void TBackgroundJobs::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TBackgroundJobs::RunJobs() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
}

void TBackgroundJobs::Finish() {
  if (!runner_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  runner_.join();
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace vfs
