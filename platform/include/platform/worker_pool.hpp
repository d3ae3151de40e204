#pragma once
// A bounded set of worker threads for per-file jobs (checks, writes, flushes), so that thousands
// of files cost a few threads, not one per file.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace halvenrod::platform {

class WorkerPool {
 public:
  // Threads are started as jobs arrive, up to `threads`.
  explicit WorkerPool(std::size_t threads) : max_threads_(threads == 0 ? 1 : threads) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  ~WorkerPool() { shutdown(); }

  // Drops the jobs still queued and waits for the running ones. Jobs handed over from then on are
  // dropped too; a dropped job's future reports a broken promise.
  void shutdown() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& t : threads) t.join();
  }

  // Runs `job` on a worker; when no worker can be started at all, on the calling thread.
  template <class F>
  std::future<std::invoke_result_t<F>> run(F job) {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(job));
    auto result = task->get_future();
    bool queued = false;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return result;
      if (idle_ == 0 && threads_.size() < max_threads_) {
        try {
          threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
      }
      if (!threads_.empty()) {
        queue_.emplace_back([task] { (*task)(); });
        queued = true;
        wake = idle_ > 0;
      }
    }
    // Woken after the lock is released, so the worker does not wake only to wait for it; a
    // thread started above finds the job without a wake.
    if (wake) wake_.notify_one();
    if (!queued) (*task)();
    return result;
  }

  template <class F>
  void submit(F job) {
    (void)run(std::move(job));
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace halvenrod::platform
