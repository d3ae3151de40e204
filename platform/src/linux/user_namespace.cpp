#include "user_namespace.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <string>
#include <utility>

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

constexpr std::uint64_t kIds = std::uint64_t{1} << 32;

}  // namespace

std::optional<IdMap> IdMap::parse(std::string_view text) {
  IdMap map;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const auto inside = next_number(line);
    const auto outside = next_number(line);
    const auto count = next_number(line);
    if (!inside || !outside || !count || *count == 0 || *inside + *count > kIds || *outside + *count > kIds ||
        line.find_first_not_of(" \t") != std::string_view::npos) {
      return std::nullopt;
    }
    map.ranges.push_back({static_cast<std::uint32_t>(*inside), static_cast<std::uint32_t>(*outside),
                          static_cast<std::uint32_t>(*count)});
  }
  return map;
}

std::optional<std::uint32_t> IdMap::outside_of(std::uint32_t inside) const {
  for (const Range& r : ranges) {
    if (inside >= r.inside && inside - r.inside < r.count) return r.outside + (inside - r.inside);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> IdMap::inside_of(std::uint32_t outside) const {
  for (const Range& r : ranges) {
    if (outside >= r.outside && outside - r.outside < r.count) return r.inside + (outside - r.outside);
  }
  return std::nullopt;
}

std::optional<uid_t> IdView::host_uid(uid_t shown) const {
  if (root == shown) return 0;
  if (!traced) return std::nullopt;
  return uids.outside_of(shown);
}

std::optional<gid_t> IdView::host_gid(gid_t shown) const {
  if (!traced) return std::nullopt;
  return gids.outside_of(shown);
}

IdView id_view(std::string_view uid_map, std::string_view gid_map, uid_t overflow_uid,
               std::optional<uid_t> root_shown_as) {
  IdView view;
  auto uids = IdMap::parse(uid_map);
  auto gids = IdMap::parse(gid_map);
  if (!uids || !gids) return view;  // root is only uid 0 then, and no id is traced
  // One step from the host, its root shows as the id the map gives it, or as the overflow uid.
  const uid_t mapped_root = uids->inside_of(0).value_or(overflow_uid);
  const auto initial = [](const IdMap& map) {
    return map.ranges.size() == 1 && map.ranges[0].inside == 0 && map.ranges[0].outside == 0 &&
           map.ranges[0].count == kIds - 1;
  };
  // A user of the namespace shown as the overflow uid (a rootless container's nobody, or the
  // player given it by a second namespace) cannot be told from a hidden root: that reading of
  // /proc/sys proves nothing, and may agree with the map by chance.
  const bool overflow_given = uids->outside_of(overflow_uid).has_value();
  view.traced = root_shown_as ? *root_shown_as == mapped_root && !(*root_shown_as == overflow_uid && overflow_given)
                              : initial(*uids) && initial(*gids);
  std::optional<uid_t> root = root_shown_as;
  if (!root && mapped_root == overflow_uid) root = overflow_uid;
  if (root && !(*root == overflow_uid && overflow_given)) view.root = root;
  view.uids = std::move(*uids);
  view.gids = std::move(*gids);
  return view;
}

IdView id_view() {
  uid_t overflow_uid = kDefaultOverflowUid;
  if (auto text = read_proc_file("/proc/sys/kernel/overflowuid")) {
    std::string_view rest = *text;
    if (auto n = next_number(rest); n && *n < kIds) overflow_uid = static_cast<uid_t>(*n);
  }
  std::optional<uid_t> root_shown_as;
  struct stat st{};
  if (::stat("/proc/sys/kernel/overflowuid", &st) == 0) root_shown_as = st.st_uid;
  const auto uid_map = read_proc_file("/proc/self/uid_map");
  const auto gid_map = read_proc_file("/proc/self/gid_map");
  if (!uid_map || !gid_map) return {};
  return id_view(*uid_map, *gid_map, overflow_uid, root_shown_as);
}

}  // namespace halvenrod::platform::linux_ids
