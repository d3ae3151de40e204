#pragma once
// The pack install's per-file jobs run on the platform's bounded pool.

#include "platform/worker_pool.hpp"

namespace halvenrod::core {

using WorkerPool = platform::WorkerPool;

}  // namespace halvenrod::core
