/*
 * Finds the display name in os-release text: parse_os_release_pretty_name picks out the matching
 * lines and unquote strips their quoting. A text with no such line gives an empty string, which
 * os_info replaces with the kernel name.
 */
#include "platform/system_info.hpp"

namespace halvenrod::platform {
namespace {

// Undoes the shell-style quoting that os-release values may use.
std::string unquote(std::string_view v) {
  while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // Backslashes inside single quotes stay as they are. A lone quote character fails the size check
  // and is kept.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    return std::string(v.substr(1, v.size() - 2));
  }
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The backslash goes and the character after it stays, so a\"b becomes a"b; a backslash at
      // the very end is kept.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

std::string parse_os_release_pretty_name(std::string_view text) {
  constexpr std::string_view key = "PRETTY_NAME=";
  std::string found;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // A later line overrides an earlier one, as a repeated assignment does in a shell.
    if (line.starts_with(key)) found = unquote(line.substr(key.size()));
  }
  return found;
}

}  // namespace halvenrod::platform
