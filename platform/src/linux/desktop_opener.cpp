#include "platform/desktop_opener.hpp"

#include <thread>

#include "platform/process.hpp"

namespace halvenrod::platform {

Result<void> open_with_desktop(std::string_view target) {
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
  // Reap the opener in the background so it never lingers as a zombie.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return {};
}

}  // namespace halvenrod::platform
