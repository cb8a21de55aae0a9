/*
 * Bounds the memory of concurrent readers with one process-wide counter and a ticket queue.
 * TakeReadShare blocks until its ticket is served and the bytes fit; the returned TReadShare gives
 * them back when released or destroyed.
 */
#include "ReadBudget.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vfs {

namespace {

class TBudget {
 public:
  void Take(size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    // With 90 MiB in use, a request for 10 waits, and a later one for 2 waits behind it although
    // it would fit; so large requests can't be starved.
    wake_.wait(lock, [&] { return serving_ == ticket && inUse_ + bytes <= ReadBudgetBytes; });
    inUse_ += bytes;
    ++serving_;
    wake_.notify_all();  // the next in line may fit as well
  }
  void Give(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    inUse_ -= bytes;
    wake_.notify_all();
  }
  size_t InUse() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  size_t inUse_ = 0;
  uint64_t nextTicket_ = 0;
  uint64_t serving_ = 0;
};

TBudget& Budget() {
  static TBudget budget;
  return budget;
}

}  // namespace

TReadShare& TReadShare::operator=(TReadShare&& other) noexcept {
  if (this != &other) {
    Release();
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void TReadShare::Release() {
  if (bytes_ == 0) return;
  Budget().Give(bytes_);
  bytes_ = 0;
}

TReadShare TakeReadShare(size_t bytes) {
  // Uncut, a request above the whole budget would never fit and would block the queue for good.
  bytes = std::min(bytes, ReadBudgetBytes);
  if (bytes == 0) return TReadShare();
  Budget().Take(bytes);
  return TReadShare(bytes);
}

size_t ReadBudgetInUse() { return Budget().InUse(); }

}  // namespace vfs
