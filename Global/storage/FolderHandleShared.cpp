#include <atomic>
#include <cstdio>

#include "FolderHandle.h"
#include "RandomBits.h"

namespace vfs {

// One random start per process and a count from there: a fresh name costs
// no system call, and another process's names are unlikely to meet ours.
// Should one meet anyway, the exclusive create refuses it and asks again.
std::string TFolderHandle::TempName() {
  static const uint64_t start = RandomU64();
  static std::atomic<uint64_t> count{0};
  char text[32];
  std::snprintf(text, sizeof text, ".extract-%016llx.tmp",
                static_cast<unsigned long long>(start + count.fetch_add(1) * 0x9E3779B97F4A7C15ull));
  return text;
}

}  // namespace vfs
