#pragma once
// Threads with a chosen stack size (the standard library offers no way to set it).

#include <cstddef>
#include <functional>

#include "platform/error.hpp"

namespace halvenrod::platform {

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins a thread that was neither joined nor detached.
  ~Thread();

  // Starts `body` on a new thread whose stack holds at least `stack_bytes`.
  static Result<Thread> start(std::size_t stack_bytes, std::function<void()> body);

  [[nodiscard]] bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  unsigned long handle_ = 0;
  bool joinable_ = false;
};

}  // namespace halvenrod::platform
