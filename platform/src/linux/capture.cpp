#include <poll.h>

#include <array>
#include <chrono>

#include "platform/clock.hpp"
#include "platform/process.hpp"

namespace halvenrod::platform {
namespace {

struct Stream {
  std::optional<Pipe> pipe;
  std::string* sink = nullptr;
};

// Reads what is ready on one stream; false at its end (or a read error).
bool pump(Stream& s, std::size_t max_bytes) {
  std::array<char, 16 * 1024> buf;
  auto n = s.pipe->read(std::as_writable_bytes(std::span(buf)));
  if (!n || *n == 0) {
    s.pipe.reset();
    return false;
  }
  const std::size_t room = max_bytes > s.sink->size() ? max_bytes - s.sink->size() : 0;
  s.sink->append(buf.data(), std::min(room, *n));
  return true;
}

// What the streams already hold, without waiting for more: a process killed at the deadline
// may have written just before it, and a descendant may keep the streams open for ever.
void drain(std::array<Stream, 2>& streams, std::size_t max_bytes) {
  for (auto& s : streams) {
    for (int reads = 0; s.pipe && reads < 64; ++reads) {
      pollfd fd{.fd = s.pipe->native_handle(), .events = POLLIN, .revents = 0};
      if (poll(&fd, 1, 0) <= 0 || !pump(s, max_bytes)) break;
    }
  }
}

}  // namespace

Result<CapturedOutput> run_and_capture(Command command, std::chrono::milliseconds timeout,
                                       std::size_t max_bytes) {
  using namespace std::chrono;
  command.std_out = Stdio::Pipe;
  command.std_err = Stdio::Pipe;
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());

  CapturedOutput out;
  std::array<Stream, 2> streams{Stream{child->take_stdout(), &out.std_out},
                                Stream{child->take_stderr(), &out.std_err}};
  const auto deadline = monotonic_now() + duration_cast<nanoseconds>(timeout);
  auto left_ms = [&] {
    return duration_cast<milliseconds>(deadline - monotonic_now()).count();
  };

  while (streams[0].pipe || streams[1].pipe) {
    const auto left = left_ms();
    if (left <= 0) {
      out.timed_out = true;
      break;
    }
    std::array<pollfd, 2> fds{};
    std::array<Stream*, 2> owners{};
    nfds_t count = 0;
    for (auto& s : streams) {
      if (!s.pipe) continue;
      fds[count] = pollfd{.fd = s.pipe->native_handle(), .events = POLLIN, .revents = 0};
      owners[count++] = &s;
    }
    const int ready = poll(fds.data(), count, static_cast<int>(std::min<long long>(left + 1, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      const Error err = error_from_errno(errno);
      (void)child->kill();
      (void)child->wait();
      return std::unexpected(err);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents != 0) pump(*owners[i], max_bytes);
    }
  }

  // The streams can end before the process does (it may close them early).
  if (!out.timed_out) {
    const auto left = left_ms();
    auto done = child->wait_for(milliseconds(std::max<long long>(left, 0)));
    if (!done) return std::unexpected(done.error());
    if (*done) {
      out.status = **done;
      return out;
    }
    out.timed_out = true;
  }
  // A descendant may still hold the pipes after the process itself has ended.
  if (auto ended = child->try_wait(); ended && *ended) {
    drain(streams, max_bytes);
    out.timed_out = false;
    out.status = **ended;
    return out;
  }
  if (auto k = child->kill(); !k) return std::unexpected(k.error());
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  drain(streams, max_bytes);
  out.status = *status;
  return out;
}

}  // namespace halvenrod::platform
