#pragma once
// Test builds only: a way to hold the disk writer back, so a test can watch a transfer wait
// for its queued body bytes and go on once they are written.

#ifdef HALV_TEST_HOOKS
#include <chrono>
#include <cstddef>
#include <functional>

namespace tessellark::test_hooks {

// Runs on a pool thread before each queued body chunk is written; empty clears it.
void set_before_queued_write(std::function<void()> hook);

// Transfers paused because the disk fell behind, and resumed after it caught up, so far.
std::size_t transfer_pauses();
std::size_t transfer_resumes();
// Waits until transfer_pauses() reaches `count`; false when `timeout` passes first.
bool wait_for_pauses(std::size_t count, std::chrono::milliseconds timeout);

// Called by the engine.
void run_before_queued_write();
void note_pause();
void note_resume();

}  // namespace tessellark::test_hooks
#endif
