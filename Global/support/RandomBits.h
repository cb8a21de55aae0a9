// Unpredictable bits from the system's own source.
#pragma once

#include <cstdint>

namespace vfs {

uint64_t RandomU64();

}  // namespace vfs
