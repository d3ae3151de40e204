#pragma once
// Starts a program that outlives us: its own session, nothing of our input or output.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/platform_error.hpp"
#include "platform/process.hpp"

namespace halvenrod::core::detail {

inline CoreResult<platform::Child> start_detached(const std::filesystem::path& program, std::vector<std::string> args,
                                                  const char* what) {
  platform::Command command;
  command.program = program;
  command.args = std::move(args);
  command.std_in = platform::Stdio::Null;
  command.std_out = platform::Stdio::Null;
  command.std_err = platform::Stdio::Null;
  command.new_session = true;
  auto child = platform::spawn(command);
  if (!child) return std::unexpected(io_error(child.error()).with_detail(what));
  return std::move(*child);
}

}  // namespace halvenrod::core::detail
