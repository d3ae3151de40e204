/*
 * Starts a thread with a chosen stack size and ties its lifetime to the owning object. start hands
 * the body to run_body through a heap pointer, and joinable_ records whether a join or detach is
 * still due. Destruction and move assignment both join, so they block until a running body
 * returns.
 */
#include "platform/thread.hpp"

#include <limits.h>
#include <pthread.h>

#include <memory>
#include <utility>

namespace halvenrod::platform {
namespace {

void* run_body(void* arg) {
  // Taking ownership here destroys the body and its captures on the new thread, before a join
  // returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = std::exchange(other.handle_, 0);
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() { join(); }

Result<Thread> Thread::start(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(error_from_errno(rc));
  const auto min_stack = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  // A request below the system minimum is raised, as pthread_attr_setstacksize would refuse it.
  const std::size_t size = stack_bytes < min_stack ? min_stack : stack_bytes;
  int rc = pthread_attr_setstacksize(&attr, size);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t tid{};
  if (rc == 0) rc = pthread_create(&tid, &attr, run_body, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(error_from_errno(rc));
  // Until here a failed create frees the body; from now on the thread may already have deleted it.
  owned.release();  // the thread owns it now
  Thread t;
  t.handle_ = static_cast<unsigned long>(tid);
  t.joinable_ = true;
  return t;
}

void Thread::join() {
  if (!joinable_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (!joinable_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  joinable_ = false;
}

}  // namespace halvenrod::platform
