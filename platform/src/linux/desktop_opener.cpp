#include "platform/desktop_opener.hpp"

#include <fmt/core.h>

#include <thread>

#include "platform/process.hpp"

namespace halvenrod::platform {

namespace {

Error opener_failure(const ExitStatus& status) {
  return make_error(ErrorKind::Other, status.signal != 0 ? fmt::format("xdg-open ended by signal {}", status.signal)
                                                         : fmt::format("xdg-open exited with {}", status.code.value_or(-1)));
}

}  // namespace

Result<void> open_with_desktop(std::string_view target, std::chrono::milliseconds wait) {
  return open_with_desktop(target, wait, nullptr);
}

Result<void> open_with_desktop(std::string_view target, std::chrono::milliseconds wait,
                               std::function<void(const Error&)> on_late_failure) {
  if (target.empty() || target.front() == '-') {
    return std::unexpected(
        make_error(ErrorKind::InvalidArgument, "the target to open must not be empty or start with \"-\""));
  }
  Command cmd;
  cmd.program = "xdg-open";
  cmd.args = {std::string(target)};
  cmd.std_out = Stdio::Null;
  cmd.std_err = Stdio::Null;
  auto child = spawn(cmd);
  if (!child) return std::unexpected(child.error());
  auto status = child->wait_for(wait);
  if (!status) return std::unexpected(status.error());
  if (!*status) {
    // Still running: reap it in the background so it never lingers as a zombie.
    std::thread([c = std::move(*child), late = std::move(on_late_failure)]() mutable {
      auto ended = c.wait();
      if (late && ended && !ended->success()) late(opener_failure(*ended));
    }).detach();
    return {};
  }
  if ((*status)->success()) return {};
  return std::unexpected(opener_failure(**status));
}

}  // namespace halvenrod::platform
