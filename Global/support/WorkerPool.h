// A process-wide pool of threads that runs the iterations of a loop on all
// cores; the calling thread takes part, so nesting can't deadlock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vfs {

// Runs work(0) .. work(count - 1), in any order and on any threads, and
// returns when all are done. The first exception thrown is rethrown.
void ParallelFor(size_t count, const std::function<void(size_t)>& work);

unsigned WorkerThreads();

// Jobs run on other threads while the poster goes on with work of its own:
// in order on a thread of their own, or in any order by at most `most` of
// the pool's workers at once (all of them when 0), which take a job before
// they help with a loop. A job must not wait for the poster.
class TBackgroundJobs {
 public:
  enum class TOrder { Any, AsPosted };
  explicit TBackgroundJobs(TOrder order = TOrder::Any, unsigned most = 0);
  ~TBackgroundJobs();
  TBackgroundJobs(const TBackgroundJobs&) = delete;
  TBackgroundJobs& operator=(const TBackgroundJobs&) = delete;

  void Post(std::function<void()> job);
  // Returns once every posted job has run; rethrows the first exception
  // a job threw. Nothing may be posted after it.
  void Finish();

 private:
  void RunNext(std::unique_lock<std::mutex>& lock);
  void RunQueued();
  void RunInOrder();
  const unsigned most_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the own thread's: a job came, or the end
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;
  size_t pending_ = 0;   // posted and not yet run
  unsigned running_ = 0;  // workers of the pool running the jobs
  bool closed_ = false;
  std::exception_ptr error_;
  std::thread runner_;
};

}  // namespace vfs
