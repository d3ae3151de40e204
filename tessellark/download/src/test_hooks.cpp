/*
 * Counts pauses and resumes of transfers and runs an installable hook, so that a test can wait for
 * a state instead of guessing at timing. One mutex guards the counts and the hook; the counts are
 * never reset, so they add up over the life of the process.
 */
#include "tessellark/download/test_hooks.hpp"

#ifdef HALV_TEST_HOOKS
#include <condition_variable>
#include <mutex>

namespace tessellark::test_hooks {
namespace {

std::mutex mutex;
std::condition_variable paused;
std::function<void()> before_write;
std::size_t pauses = 0;
std::size_t resumes = 0;

}  // namespace

void set_before_queued_write(std::function<void()> hook) {
  std::lock_guard lock(mutex);
  before_write = std::move(hook);
}

std::size_t transfer_pauses() {
  std::lock_guard lock(mutex);
  return pauses;
}

std::size_t transfer_resumes() {
  std::lock_guard lock(mutex);
  return resumes;
}

bool wait_for_pauses(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  // The predicate is tested before the first wait too, so earlier pauses count. False means the
  // timeout passed with fewer than `count`.
  return paused.wait_for(lock, timeout, [count] { return pauses >= count; });
}

void run_before_queued_write() {
  std::function<void()> hook;
  {
    // The hook is copied under the lock and called after its release, so it may use the functions
    // here without locking the mutex twice.
    std::lock_guard lock(mutex);
    hook = before_write;
  }
  if (hook) hook();
}

void note_pause() {
  {
    std::lock_guard lock(mutex);
    ++pauses;
  }
  paused.notify_all();
}

void note_resume() {
  std::lock_guard lock(mutex);
  ++resumes;
}

}  // namespace tessellark::test_hooks
#endif
