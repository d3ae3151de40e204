#include "user_namespace.hpp"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.hpp"

namespace halvenrod::platform::linux_ids {
namespace {

std::optional<std::string> read_proc_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = File(fd).read_to_end(std::size_t{1} << 16);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The next unsigned number in `text` after blanks, consuming it.
std::optional<std::uint64_t> next_number(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return n;
}

}  // namespace

bool overflow_uid_is_root(std::string_view uid_map, uid_t overflow_uid) {
  while (!uid_map.empty()) {
    const auto nl = uid_map.find('\n');
    std::string_view line = uid_map.substr(0, nl);
    uid_map = nl == std::string_view::npos ? std::string_view() : uid_map.substr(nl + 1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const auto inside = next_number(line);
    const auto outside = next_number(line);
    const auto count = next_number(line);
    if (!inside || !outside || !count || *count == 0 ||
        line.find_first_not_of(" \t") != std::string_view::npos) {
      return false;
    }
    if (*outside == 0) return false;  // root is mapped: its folders show as some uid of ours
    if (*inside <= overflow_uid && overflow_uid - *inside < *count) return false;
  }
  return true;
}

OwnerView owner_view() {
  OwnerView view;
  if (auto text = read_proc_file("/proc/sys/kernel/overflowuid")) {
    std::string_view rest = *text;
    if (auto n = next_number(rest); n && *n <= UINT32_MAX) view.overflow_uid = static_cast<uid_t>(*n);
  }
  if (auto map = read_proc_file("/proc/self/uid_map")) {
    view.overflow_is_root = overflow_uid_is_root(*map, view.overflow_uid);
  }
  return view;
}

}  // namespace halvenrod::platform::linux_ids
