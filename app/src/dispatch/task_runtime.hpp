#pragma once
// The worker threads that run the page's commands. Commands may block (file scans, the
// credential store, network probes), so each runs to its end on one worker.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halvenrod::app {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t workers);
  // Finishes the queued tasks, then joins the workers.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace halvenrod::app
