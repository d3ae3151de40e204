#pragma once
// The runtime's blocking pool: a few threads for file work (checking cached copies, writing
// bodies) so that reading and hashing files does not hold up the transfers on the runtime's thread.

#include <functional>

#include "platform/worker_pool.hpp"

namespace tessellark {

class FolderCacheScope;

class BlockingPool {
 public:
  explicit BlockingPool(FolderCacheScope* folders);

  // Runs `job` on a pool thread, with the submitter's offline switch and the runtime's folder cache.
  void submit(std::function<void()> job);
  // Drops queued jobs and waits for running ones.
  void shutdown() { pool_.shutdown(); }

 private:
  FolderCacheScope* folders_;
  halvenrod::platform::WorkerPool pool_;
};

}  // namespace tessellark
