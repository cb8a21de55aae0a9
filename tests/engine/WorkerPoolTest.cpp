// Background jobs: they run while the poster goes on (so the poster may
// wait for one), never on the poster's thread, in order when asked, with
// loops of their own; Finish waits for all and passes the first error on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "WorkerPool.h"

using namespace vfs;

TEST(BackgroundJobs, RunBesideThePosterAndFinishWaitsForEveryOne) {
  using TOrder = TBackgroundJobs::TOrder;
  for (TOrder order : {TOrder::Any, TOrder::AsPosted}) {
    SCOPED_TRACE(order == TOrder::Any ? "any order" : "as posted");
    const std::thread::id poster = std::this_thread::get_id();
    constexpr size_t kJobs = 200;
    std::mutex mutex;
    std::condition_variable ran;
    std::vector<size_t> seen;
    std::atomic<bool> onPoster{false};
    std::atomic<size_t> summed{0};
    TBackgroundJobs jobs(order);
    for (size_t k = 0; k < kJobs; ++k)
      jobs.Post([&, k] {
        onPoster = onPoster || std::this_thread::get_id() == poster;
        // A loop of the job's own runs to its end too.
        ParallelFor(8, [&](size_t i) { summed += i; });
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(k);
        ran.notify_all();
      });
    {
      // The jobs run while the poster waits here, not once it finishes.
      std::unique_lock<std::mutex> lock(mutex);
      EXPECT_TRUE(ran.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() == kJobs; }));
    }
    jobs.Finish();
    EXPECT_FALSE(onPoster);
    EXPECT_EQ(summed, kJobs * 28);
    ASSERT_EQ(seen.size(), kJobs);
    if (order == TOrder::AsPosted) {
      for (size_t k = 0; k < kJobs; ++k) EXPECT_EQ(seen[k], k);
    }
  }
}

TEST(BackgroundJobs, FinishPassesTheFirstErrorOnAfterTheOtherJobsRan) {
  using TOrder = TBackgroundJobs::TOrder;
  for (TOrder order : {TOrder::Any, TOrder::AsPosted}) {
    SCOPED_TRACE(order == TOrder::Any ? "any order" : "as posted");
    std::atomic<int> ran{0};
    TBackgroundJobs jobs(order);
    jobs.Post([] { throw std::runtime_error("job 0 failed"); });
    for (int k = 0; k < 50; ++k) jobs.Post([&] { ++ran; });
    try {
      jobs.Finish();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job 0 failed");
    }
    EXPECT_EQ(ran, 50);
    jobs.Finish();  // once passed on, the error is gone
  }
}
