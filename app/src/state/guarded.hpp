#pragma once
// Locks of the shared state. Commands run on worker threads and may block, so a plain mutex
// held for the whole critical section is the right shape; the operation lock is only ever
// tried, never waited for, so a second operation fails fast instead of queueing.

#include <mutex>
#include <optional>

namespace halvenrod::app {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(std::mutex& m, T& value) : lock_(m), value_(&value) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Waits for the lock.
  Lock lock() { return Lock(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

class OperationLock {
 public:
  // Held until the returned guard is dropped; nullopt when another operation holds it.
  std::optional<std::unique_lock<std::mutex>> try_take() {
    std::unique_lock<std::mutex> guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    return guard;
  }
  // Waits for the lock: only the cancellation of a browser sign-in queues behind a running
  // operation instead of refusing.
  std::unique_lock<std::mutex> take() { return std::unique_lock<std::mutex>(mutex_); }

 private:
  std::mutex mutex_;
};

}  // namespace halvenrod::app
