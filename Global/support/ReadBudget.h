// Memory that reading stored files may hold at once, for the whole process.
// A reader takes a share before it allocates and gives it back when done,
// so however many files are decoded at once, and whatever their pieces
// claim to stand for, their buffers stay within one bound.
#pragma once

#include <cstddef>

namespace vfs {

// What all shares together may hold.
constexpr size_t ReadBudgetBytes = 96u << 20;

class TReadShare {
 public:
  TReadShare() = default;
  ~TReadShare() { Release(); }
  TReadShare(TReadShare&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
  TReadShare& operator=(TReadShare&& other) noexcept;
  TReadShare(const TReadShare&) = delete;
  TReadShare& operator=(const TReadShare&) = delete;

  size_t Bytes() const { return bytes_; }
  void Release();

 private:
  friend TReadShare TakeReadShare(size_t bytes);
  explicit TReadShare(size_t bytes) : bytes_(bytes) {}
  size_t bytes_ = 0;
};

// Waits until bytes (cut to the whole budget) are free and takes them.
// Shares are granted in the order they were asked for. A thread gives its
// share back before it asks for another, so no holder waits on a holder.
TReadShare TakeReadShare(size_t bytes);

// Bytes taken by shares at this moment.
size_t ReadBudgetInUse();

}  // namespace vfs
