// MD5 (RFC 1321): OpenSSL's EVP interface, or CNG on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vfs {

class TMd5 {
 public:
  TMd5();
  ~TMd5();
  TMd5(const TMd5&) = delete;
  TMd5& operator=(const TMd5&) = delete;
  bool Valid() const { return ctx_ != nullptr; }
  bool Update(const void* data, size_t count);
  bool Final(uint8_t digest[16]);

 private:
  void* ctx_;
};

}  // namespace vfs
