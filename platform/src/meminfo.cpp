/*
 * Turns the text of /proc/meminfo into byte counts. parse_meminfo matches the key before each
 * colon against a small table and stores what parse_figure returns through a member pointer. Every
 * key in the table must be present and readable or the whole parse fails; lines with other keys
 * are skipped without reading their figures.
 */
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "platform/system_info.hpp"

namespace halvenrod::platform {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "  16318888 kB" -> bytes; nothing for anything else.
std::optional<std::uint64_t> parse_figure(std::string_view value) {
  value = trim(value);
  std::uint64_t n = 0;
  // from_chars takes no sign and reports overflow, so "-1" and a number past 64 bits both give
  // nothing.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end == value.data()) return std::nullopt;
  const std::string_view unit = trim(std::string_view(end, value.data() + value.size() - end));
  // A number without a unit is returned unscaled.
  if (unit.empty()) return n;
  if (unit != "kB") return std::nullopt;
  // Checked before multiplying, since unsigned overflow would wrap to a wrong but believable
  // figure.
  if (n > UINT64_MAX / 1024) return std::nullopt;
  // 16318888 kB gives 16,710,541,312 bytes.
  return n * 1024;
}

}  // namespace

Result<MemoryStatus> parse_meminfo(std::string_view text) {
  struct Field {
    std::string_view key;
    std::uint64_t MemoryStatus::*member;
    bool seen = false;
  };
  Field fields[] = {{"MemTotal", &MemoryStatus::total_bytes},
                    {"MemAvailable", &MemoryStatus::available_bytes},
                    {"SwapTotal", &MemoryStatus::swap_total_bytes},
                    {"SwapFree", &MemoryStatus::swap_free_bytes}};
  MemoryStatus status;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    for (auto& f : fields) {
      // The first line for a key wins; a repeat is skipped before its figure is parsed.
      if (f.key != key || f.seen) continue;
      const auto value = parse_figure(line.substr(colon + 1));
      if (!value) {
        return std::unexpected(make_error(ErrorKind::InvalidArgument,
                                          fmt::format("meminfo has an unreadable {} line", key)));
      }
      status.*f.member = *value;
      f.seen = true;
    }
  }
  for (const auto& f : fields) {
    // seen tells a missing line from a figure of 0, which a machine without swap reports.
    if (!f.seen) {
      return std::unexpected(
          make_error(ErrorKind::InvalidArgument, fmt::format("meminfo has no {} line", f.key)));
    }
  }
  return status;
}

}  // namespace halvenrod::platform
