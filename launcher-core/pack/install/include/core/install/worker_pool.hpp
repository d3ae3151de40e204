#pragma once
// The pack install's per-file jobs run on the platform's bounded pool.

#include "platform/worker_pool.hpp"

namespace halvenrod::core {

using WorkerPool = platform::WorkerPool;

// Flushes run on threads of their own: they mostly wait for the disk, and waits that overlap
// share the file system's commits.
inline constexpr std::size_t kFlushThreads = 16;

}  // namespace halvenrod::core
