/*
 * Refers to a process by a pid descriptor where the kernel gives one, and by its bare number
 * otherwise. open picks the mode by leaving pidfd_ as a descriptor or as -1, and wait_exit_for
 * polls the one or probes with signal 0 for the other. The handle closes its descriptor on
 * destruction, and a move leaves -1 in both fields of the source.
 */
#include "platform/process_handle.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/clock.hpp"
#include "platform/process.hpp"

namespace halvenrod::platform {

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (pidfd_ >= 0) ::close(pidfd_);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

Result<ProcessHandle> ProcessHandle::open(int pid) {
  if (pid <= 0) return std::unexpected(make_error(ErrorKind::InvalidArgument, "invalid process id"));
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) return ProcessHandle(pid, fd);
  if (errno == ESRCH) return std::unexpected(error_from_errno(ESRCH));
  // A kernel without the call and a sandbox that refuses it both lead to the fallback; other
  // errors, such as running out of descriptors, are returned.
  if (errno != ENOSYS && errno != EPERM) return std::unexpected(error_from_errno(errno));
  // No pid descriptors here: fall back to probing the id.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return std::unexpected(error_from_errno(ESRCH));
  return ProcessHandle(pid, -1);
}

Result<bool> ProcessHandle::wait_exit_for(std::chrono::milliseconds timeout) {
  using namespace std::chrono;
  const auto deadline = monotonic_now() + duration_cast<nanoseconds>(timeout);
  for (;;) {
    const auto left = duration_cast<milliseconds>(deadline - monotonic_now()).count();
    if (pidfd_ >= 0) {
      // Readable once the process has ended (our child or not).
      pollfd p{.fd = pidfd_, .events = POLLIN, .revents = 0};
      // A wait above the cap takes several turns: 90,000 ms polls for 60,000 and then for about
      // 30,000. A zero timeout still polls once.
      const int r = poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return std::unexpected(error_from_errno(errno));
    } else {
      // Only ESRCH counts as ended: EPERM means the process exists but may not be signalled.
      if (::kill(pid_, 0) != 0 && errno == ESRCH) return true;
      if (left > 0) std::this_thread::sleep_for(milliseconds(std::min<long long>(left, 20)));
    }
    // left was taken before the check, so the process gets one last look after the time has run
    // out.
    if (left <= 0) return false;
  }
}

Result<std::filesystem::path> ProcessHandle::executable_path() const {
  return executable_path_of(pid_);
}

}  // namespace halvenrod::platform
