#include "blocking_pool.hpp"

#include <algorithm>

#include "folders.hpp"
#include "tessellark/download/blocking.hpp"

namespace tessellark {
namespace {
std::size_t max_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n == 0 ? 2 : n, 2, 8);
}
}  // namespace

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit(std::function<void()> job) {
  // The offline switch belongs to a thread: work handed to the pool keeps the submitter's.
  auto carried = [offline = offline_mode(), inner = std::move(job)] {
    const OfflineModeScope scope(offline);
    inner();
  };
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(carried));
  if (idle_ == 0 && threads_.size() < max_threads()) {
    threads_.emplace_back([this] { work(); });
  } else {
    wake_.notify_one();
  }
}

void BlockingPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void BlockingPool::work() {
  FolderCacheScope::share_with_this_thread(folders_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace tessellark
