/*
 * Feeds bytes to an MD5 on a thread of its own, in the order they are handed over. Add advances
 * end_ on the caller's side and queues the piece; Run takes pieces off one by one and digests them
 * outside the lock. Wait blocks until the queue is drained, and only then may the caller go on
 * with the digest itself.
 */
#include "PrefixDigest.h"

#include <algorithm>

#include "VfsTypes.h"

namespace vfs {

namespace {
constexpr size_t kBlock = 1 << 20;
}

TPrefixDigest::TPrefixDigest() : end_(FixedHeaderLength), thread_([this] { Run(); }) {}

TPrefixDigest::~TPrefixDigest() {
  cancelled_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TPrefixDigest::Add(TPiece piece, uint64_t count) {
  if (count == 0) return;
  end_ += count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(piece));
  }
  changed_.notify_all();
}

void TPrefixDigest::AddBytes(std::vector<uint8_t> bytes) {
  const uint64_t count = bytes.size();
  Add({std::move(bytes), 0, 0, {}}, count);
}

void TPrefixDigest::AddReader(uint64_t offset, uint64_t count, TReader read) {
  Add({{}, offset, count, std::move(read)}, count);
}

bool TPrefixDigest::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  return !failed_ && md5_.Valid();
}

bool TPrefixDigest::DigestPiece(const TPiece& piece, std::vector<uint8_t>& block) {
  if (!piece.Bytes.empty()) return md5_.Update(piece.Bytes.data(), piece.Bytes.size());
  for (uint64_t done = 0; done < piece.Count;) {
    if (cancelled_) return false;
    const size_t n = size_t(std::min<uint64_t>(kBlock, piece.Count - done));
    piece.Read(piece.Offset + done, block.data(), n);
    if (!md5_.Update(block.data(), n)) return false;
    done += n;
  }
  return true;
}

void TPrefixDigest::Run() {
  std::vector<uint8_t> block(kBlock);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Empty here means stopping: pieces still queued are taken off first, but cancelled_ makes
    // those with a reader fail at their first block.
    if (queue_.empty()) return;
    TPiece piece = std::move(queue_.front());
    queue_.pop_front();
    // Covers the time between leaving the queue and being digested; without it Wait would return
    // too early.
    busy_ = true;
    lock.unlock();
    bool ok = false;
    try {
      // After one failure later pieces are dropped undigested, since the digest already has a gap.
      ok = !failed_ && DigestPiece(piece, block);
    } catch (...) {
    }
    lock.lock();
    if (!ok) failed_ = true;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace vfs
