/*
 * Draws 64 unpredictable bits per call, from CNG on Windows and std::random_device elsewhere.
 */
#include "RandomBits.h"

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>
#else
#include <random>
#endif

#include "VfsErrors.h"

namespace vfs {

uint64_t RandomU64() {
#ifdef _WIN32
  uint64_t value = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
    throw EVFSError("the system gave no random bytes");
  return value;
#else
  std::random_device rd;
  // Two 32-bit draws fill the halves; the cast precedes the shift because shifting a 32-bit value
  // by 32 is undefined.
  return uint64_t(rd()) << 32 | rd();
#endif
}

}  // namespace vfs
