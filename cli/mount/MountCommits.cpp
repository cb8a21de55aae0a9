/*
 * Commits a read-write mount's changes from a background thread. It wakes at a short tick and
 * weighs the time since the last change against the intervals. The destructor stops the thread and
 * joins it, so a commit under way finishes first.
 */
#include "MountCommits.h"


#include <algorithm>
#include <cstdlib>
#include <exception>

#include "MountArchive.h"

namespace cli {

TCommitIntervals TCommitIntervals::FromEnvironment() {
  TCommitIntervals intervals;
  const char* idle = std::getenv("CORVANTA_MOUNT_IDLE_MS");
  // Unset, non-numeric or non-positive values keep the defaults; 100 gives 100, 200 and 500 ms.
  if (!idle || std::atoi(idle) <= 0) return intervals;
  intervals.Idle = std::chrono::milliseconds(std::atoi(idle));
  intervals.Burst = 2 * intervals.Idle;
  intervals.Digest = 5 * intervals.Idle;
  return intervals;
}

TMountCommits::TMountCommits(TMountedArchive& m, TCommitIntervals intervals) : m_(m), intervals_(intervals) {
  thread_ = ThreadWithoutSignals([this] { Run(); });
}

TMountCommits::~TMountCommits() {
  {
    // Set under the mutex, or the thread could miss the wake-up between its check and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  thread_.join();
}

void TMountCommits::Run() {
  // An Idle of 1000 ms ticks every 100 ms; 20 ms would give 2, raised to 5.
  const auto tick = std::clamp(intervals_.Idle / 10, std::chrono::milliseconds(5), std::chrono::milliseconds(100));
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, tick, [this] { return stopping_; })) {
    lock.unlock();
    try {
      CommitWhenDue();
    } catch (const std::exception& e) {
      // An exception leaving the thread would end the process; the next tick tries again.
      m_.LogOnce(e.what());
    }
    lock.lock();
  }
}

void TMountCommits::CommitWhenDue() {
  const auto now = TMountedArchive::TClock::now();
  const auto since = m_.PendingSince();
  const auto idle = now - m_.LastChange();
  // Steady writing never goes idle, so Burst bounds the wait.
  if (since && (idle >= intervals_.Idle || now - *since >= intervals_.Burst)) {
    TMountedArchive::TChanging committing(m_, TMountedArchive::TChanging::TFor::Commit);
    m_.Commit(false);
  } else if (!since && m_.DigestOwed() && idle >= intervals_.Digest) {
    TMountedArchive::TChanging committing(m_, TMountedArchive::TChanging::TFor::Commit);
    m_.Commit(true);
  }
}

}  // namespace cli
