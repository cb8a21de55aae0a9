// A process-wide pool of threads that runs the iterations of a loop on all
// cores; the calling thread takes part, so nesting can't deadlock.
#pragma once

#include <cstddef>
#include <functional>

namespace vfs {

// Runs work(0) .. work(count - 1), in any order and on any threads, and
// returns when all are done. The first exception thrown is rethrown.
void ParallelFor(size_t count, const std::function<void(size_t)>& work);

unsigned WorkerThreads();

}  // namespace vfs
