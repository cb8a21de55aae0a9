// The archive's digest worked out ahead of its final commit: the bytes from
// the end of the fixed header on, handed over in file order, digested on a
// thread of its own. The commit then digests only the rest.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Md5Digest.h"

namespace vfs {

class TPrefixDigest {
 public:
  TPrefixDigest();
  ~TPrefixDigest();
  TPrefixDigest(const TPrefixDigest&) = delete;
  TPrefixDigest& operator=(const TPrefixDigest&) = delete;

  // The next bytes, known in memory.
  void AddBytes(std::vector<uint8_t> bytes);
  // The next count bytes, from offset on, as read gives them (on the
  // digest's thread, block by block, until done or destroyed).
  using TReader = std::function<void(uint64_t offset, uint8_t* out, size_t count)>;
  void AddReader(uint64_t offset, uint64_t count, TReader read);
  // Where the bytes handed over end.
  uint64_t End() const { return end_; }
  // Waits until everything handed over is digested; false when reading or
  // digesting failed. The digest then goes on from End().
  bool Wait();
  TMd5& Digest() { return md5_; }

 private:
  struct TPiece {
    std::vector<uint8_t> Bytes;
    uint64_t Offset = 0, Count = 0;
    TReader Read;
  };
  void Add(TPiece piece, uint64_t count);
  void Run();
  bool DigestPiece(const TPiece& piece, std::vector<uint8_t>& block);

  TMd5 md5_;
  uint64_t end_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TPiece> queue_;
  bool busy_ = false, stopping_ = false, failed_ = false;
  std::atomic<bool> cancelled_ = false;  // a long piece stops at its next block
  std::thread thread_;
};

}  // namespace vfs
