/*
 * Checks the text of a path without touching the disk. validate_relative_path tests length and
 * ASCII first and answers those failures with kBadPackPathMessage; then it cuts at '/' and passes
 * the pieces through is_safe_component, whose refusal gives kUnsafePackPathMessage.
 */
#include "core/paths/relative_path.hpp"

namespace halvenrod::core {
namespace {

constexpr std::size_t kMaxPathBytes = 240;

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device instead of a file for these stems, whatever the extension.
bool is_reserved_stem(std::string_view component) {
  // The stem ends at the first dot, so "con.tar.gz" gives "con" and is refused, while ".con" gives
  // an empty stem and passes.
  const std::string_view stem = component.substr(0, component.find('.'));
  std::string upper;
  for (char c : stem) upper.push_back(ascii_upper(c));
  if (upper.size() == 3) return upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL";
  if (upper.size() == 4) {
    const std::string_view head = std::string_view(upper).substr(0, 3);
    return (head == "COM" || head == "LPT") && upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
}

bool is_allowed_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool is_safe_component(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return false;
  if (is_reserved_stem(c)) return false;
  // A dot is an allowed byte, so a trailing one as in "file." needs this check.
  if (c.back() == ' ' || c.back() == '.') return false;
  for (char b : c) {
    if (!is_allowed_byte(b)) return false;
  }
  return true;
}

}  // namespace

CoreResult<std::string> validate_relative_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return std::unexpected(CoreError::invalid(kBadPackPathMessage));
  for (char c : path) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::unexpected(CoreError::invalid(kBadPackPathMessage));
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // A leading, trailing or doubled '/' yields an empty component, which is refused:
    // "mods/a.jar/" ends with start == 11, its size, where substr is still valid.
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_safe_component(component)) return std::unexpected(CoreError::invalid(kUnsafePackPathMessage));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(path);
}

}  // namespace halvenrod::core
