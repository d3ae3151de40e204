#pragma once
// The runtime's blocking pool: a few threads for file work (checking cached copies) so
// that reading and hashing files does not hold up the transfers on the runtime's thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessellark {

class FolderCacheScope;

class BlockingPool {
 public:
  explicit BlockingPool(FolderCacheScope* folders) : folders_(folders) {}
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a pool thread; threads are started as work arrives.
  void submit(std::function<void()> job);
  // Drops queued jobs and waits for running ones.
  void shutdown();

 private:
  void work();

  FolderCacheScope* folders_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tessellark
