/*
 * Checks waiting for a process by its id without being its parent, and starting a thread with a
 * chosen stack size.
 */
#include "platform/process_handle.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <charconv>

#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::platform {
namespace {

using namespace std::chrono_literals;

// The process watched is a grandchild: its parent shell has exited, so it is not ours.
TEST(PlatformProcessHandle, WaitsForAProcessThatIsNotOurChild) {
  Command c;
  c.program = "/bin/sh";
  // The shell prints the id of the background sleep and exits. The redirections keep sleep from
  // holding the captured output open, which could delay the capture until it ends.
  c.args = {"-c", "sleep 1 </dev/null >/dev/null 2>&1 & echo $!"};
  auto out = run_and_capture(c, 10s);
  ASSERT_TRUE(out);
  int pid = 0;
  std::from_chars(out->std_out.data(), out->std_out.data() + out->std_out.size(), pid);
  ASSERT_GT(pid, 0) << out->std_out;

  auto handle = ProcessHandle::open(pid);
  ASSERT_TRUE(handle) << handle.error().message;
  EXPECT_EQ(handle->pid(), pid);
  auto exe = handle->executable_path();
  ASSERT_TRUE(exe) << exe.error().message;
  EXPECT_EQ(*exe, std::filesystem::canonical("/bin/sleep"));
  // A zero timeout only polls. The steps since the shell started must fit within sleep's one
  // second for this to be false.
  EXPECT_FALSE(*handle->wait_exit_for(0ms));
  auto ended = handle->wait_exit_for(10s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
  // The handle keeps reporting the exit after an earlier wait has seen it.
  EXPECT_TRUE(*handle->wait_exit_for(0ms));

  EXPECT_EQ(failure_of(ProcessHandle::open(0x7ffffff0)).kind, ErrorKind::NotFound);
}

TEST(PlatformThread, RunsTheBodyOnAStackOfTheRequestedSize) {
  constexpr std::size_t kStack = 8u << 20;
  std::atomic<std::size_t> seen{0};
  auto t = Thread::start(kStack, [&] {
    pthread_attr_t attr;
    std::size_t size = 0;
    // Asks for the running thread's real attributes; on failure `size` stays 0 and the final
    // comparison fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    seen = size;
  });
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->joinable());
  t->join();
  EXPECT_FALSE(t->joinable());
  // At least 8 MiB, not exactly, since the system may round a stack up.
  EXPECT_GE(seen.load(), kStack);
}

}  // namespace
}  // namespace halvenrod::platform
