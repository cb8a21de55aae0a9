// When a read-write mount commits its change group: once it has been idle
// for a moment, at least every so often during a long burst, and with the
// digest once it has been idle a while longer. Commits on fsync, after many
// bytes and at the unmount are the mount's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace cli {

class TMountedArchive;

struct TCommitIntervals {
  std::chrono::milliseconds Idle{1000};    // no change for this long: commit
  std::chrono::milliseconds Burst{2000};   // changes waiting this long: commit
  std::chrono::milliseconds Digest{5000};  // no change for this long: commit with the digest
  // CORVANTA_MOUNT_IDLE_MS sets Idle, and the others in step (tests make them short).
  static TCommitIntervals FromEnvironment();
};

class TMountCommits {
 public:
  TMountCommits(TMountedArchive& m, TCommitIntervals intervals);
  ~TMountCommits();  // stops and waits for the thread
  TMountCommits(const TMountCommits&) = delete;
  TMountCommits& operator=(const TMountCommits&) = delete;

 private:
  void Run();
  void CommitWhenDue();

  TMountedArchive& m_;
  TCommitIntervals intervals_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cli
