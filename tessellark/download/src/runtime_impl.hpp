#pragma once
// Inside the single-thread runtime: a libcurl multi handle, the tasks on it, and work
// deferred to the next turn of the loop.

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client_impl.hpp"
#include "blocking_pool.hpp"
#include "folders.hpp"

#include <mutex>
#include "tessellark/download/block_on_sync.hpp"

namespace tessellark {

// A task of the runtime that owns easy handles and hears when their transfers end.
class Task {
 public:
  virtual ~Task() = default;
  virtual void on_transfer_done(CURL* handle, CURLcode code) = 0;
};

struct Runtime::Impl {
  CURLM* multi = nullptr;
  std::vector<CURL*> idle;
  std::unordered_set<CURL*> running;
  std::vector<std::function<void()>> deferred;
  std::unordered_map<Task*, std::unique_ptr<Task>> tasks;
  DownloadClientHandle client;  // the client whose connection cache this runtime borrowed
  ConnectionCache* cache = nullptr;
  FolderCacheScope folders;  // the folders of this run's files, opened once
  BlockingPool pool{&folders};
  std::mutex inbox_mutex;
  std::vector<std::function<void()>> inbox;  // continuations of finished pool work
  bool sleeping = false;                     // the loop waits in curl_multi_poll (guarded by inbox_mutex)
  std::atomic<std::size_t> outstanding{0};   // posted work whose continuation has not run yet

  ~Impl();

  // A reset handle with the client's settings and shared caches applied; nullptr when out of memory.
  CURL* take_handle(const DownloadClientHandle& for_client);
  // Adds a prepared handle; `task` hears when it ends. False when libcurl refuses it.
  bool start(CURL* handle, Task* task);
  // Takes a handle off the multi (if running) and keeps it for reuse.
  void release(CURL* handle);
  // Runs `fn` at the next turn of the loop, outside every libcurl callback.
  void defer(std::function<void()> fn) { deferred.push_back(std::move(fn)); }
  // Runs `work` on the blocking pool, then `then` on the runtime's thread.
  void spawn_blocking(std::function<void()> work, std::function<void()> then);
  // From any thread: runs `fn` on the runtime's thread at its next turn.
  void post(std::function<void()> fn);
  // The same for work already counted in `outstanding`.
  void complete(std::function<void()> fn);
  Task* adopt(std::unique_ptr<Task> task);
  // Drops an adopted task at the next turn.
  void retire(Task* task);
  // Drives transfers and deferred work until `done` answers true. Stops as well when
  // nothing is left that could change the answer.
  void run_until(const std::function<bool()>& done);
};

}  // namespace tessellark
