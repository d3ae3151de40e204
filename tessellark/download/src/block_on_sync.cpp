#include "tessellark/download/block_on_sync.hpp"

#include <utility>

#include "common/http/curl_setup.hpp"
#include "runtime_impl.hpp"

namespace tessellark {
namespace {

thread_local bool driving_runtime = false;

halvenrod::http::Error runtime_error(const char* message) {
  return halvenrod::http::Error{halvenrod::http::ErrorKind::Other, message, 0, 0};
}

constexpr long kReceiveBuffer = 128 * 1024;

}  // namespace

bool inside_runtime() { return driving_runtime; }

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}
Runtime::~Runtime() = default;

Runtime::Impl::~Impl() {
  pool.shutdown();  // pool work refers to tasks
  tasks.clear();  // abandoned tasks close their files and remove nothing
  for (CURL* h : running) {
    curl_multi_remove_handle(multi, h);
    curl_easy_cleanup(h);
  }
  for (CURL* h : idle) curl_easy_cleanup(h);
  if (multi != nullptr) curl_multi_cleanup(multi);
  if (cache != nullptr) client->impl().give_back(cache);
}

CURL* Runtime::Impl::take_handle(const DownloadClientHandle& for_client) {
  if (!client) {
    client = for_client;
    cache = client->impl().borrow();
  }
  CURL* h = nullptr;
  if (!idle.empty()) {
    h = idle.back();
    idle.pop_back();
    curl_easy_reset(h);
  } else {
    h = curl_easy_init();
    if (h == nullptr) return nullptr;
  }
  halvenrod::http::apply_options(h, for_client->options());
  if (for_client == client && cache != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, cache->share());
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  return h;
}

bool Runtime::Impl::start(CURL* handle, Task* task) {
  curl_easy_setopt(handle, CURLOPT_PRIVATE, static_cast<void*>(task));
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return false;
  running.insert(handle);
  return true;
}

void Runtime::Impl::release(CURL* handle) {
  if (running.erase(handle) > 0) curl_multi_remove_handle(multi, handle);
  // The share must not outlive the run on a handle kept for later, nor may a later
  // transfer write into a finished task's error buffer.
  curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  idle.push_back(handle);
}

void Runtime::Impl::post(std::function<void()> fn) {
  ++outstanding;
  complete(std::move(fn));
}

void Runtime::Impl::complete(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard lock(inbox_mutex);
    inbox.push_back(std::move(fn));
    // Only a loop that went to sleep needs the wake-up call; a busy one finds the inbox.
    wake = std::exchange(sleeping, false);
  }
  if (wake) curl_multi_wakeup(multi);
}

void Runtime::Impl::spawn_blocking(std::function<void()> work, std::function<void()> then) {
  ++outstanding;
  pool.submit([this, work = std::move(work), then = std::move(then)]() mutable {
    work();
    complete(std::move(then));
  });
}

Task* Runtime::Impl::adopt(std::unique_ptr<Task> task) {
  Task* raw = task.get();
  tasks.emplace(raw, std::move(task));
  return raw;
}

void Runtime::Impl::retire(Task* task) {
  defer([this, task] { tasks.erase(task); });
}

void Runtime::Impl::run_until(const std::function<bool()>& done) {
  for (;;) {
    {
      std::lock_guard lock(inbox_mutex);
      outstanding -= inbox.size();
      for (auto& fn : inbox) deferred.push_back(std::move(fn));
      inbox.clear();
    }
    while (!deferred.empty()) {
      auto batch = std::move(deferred);
      deferred.clear();
      for (auto& fn : batch) fn();
    }
    if (done()) return;
    if (running.empty() && outstanding == 0) return;  // nothing left that could change the answer

    int still_running = 0;
    if (!running.empty()) curl_multi_perform(multi, &still_running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The message dies with the handle's removal; copy what is needed first.
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      void* task = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &task);
      static_cast<Task*>(task)->on_transfer_done(easy, code);
    }
    if (!deferred.empty()) continue;
    {
      std::lock_guard lock(inbox_mutex);
      if (!inbox.empty()) continue;
      sleeping = true;
    }
    // Woken by socket activity, a timer of libcurl, or pool work that finished.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    std::lock_guard lock(inbox_mutex);
    sleeping = false;
  }
}

std::expected<RuntimeScope, halvenrod::http::Error> RuntimeScope::create() {
  if (driving_runtime) {
    return std::unexpected(runtime_error("block_on_sync called on a thread that already drives a download runtime"));
  }
  if (!halvenrod::http::ensure_curl_initialised()) return std::unexpected(runtime_error("libcurl could not be initialised"));
  RuntimeScope scope;
  scope.runtime_.reset(new Runtime());
  scope.runtime_->impl().multi = curl_multi_init();
  if (scope.runtime_->impl().multi == nullptr) return std::unexpected(runtime_error("cannot create a download runtime"));
  driving_runtime = true;
  return scope;
}

RuntimeScope::~RuntimeScope() {
  if (!runtime_) return;  // moved from, or never made
  runtime_.reset();
  driving_runtime = false;
}

}  // namespace tessellark
