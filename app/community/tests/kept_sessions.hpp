#pragma once
// What the community's state file says of its sessions, read the way a test looks at it.

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "common/crypto/base64.hpp"
#include "core/fixtures/fresh_folder.hpp"

namespace halvenrod::community::testing {

// The access tokens of the sessions a state file keeps.
inline std::set<std::string> kept_sessions(const std::filesystem::path& state_file) {
  std::set<std::string> tokens;
  std::istringstream lines(core::fixtures::read_bytes(state_file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("session ")) continue;
    auto token = crypto::base64_decode_standard(line.substr(8, line.find(' ', 8) - 8));
    if (token) tokens.emplace(token->begin(), token->end());
  }
  return tokens;
}

}  // namespace halvenrod::community::testing
