#pragma once
// The ids a folder really has, as this process's user namespace shows them. A namespace shows
// every id it does not map as the overflow id (/proc/sys/kernel/overflowuid): in a sandbox
// that maps only the player (Flatpak, `unshare --user`), root's folders, "/" first, show as
// that uid. Sandboxes nest (bubblewrap makes two namespaces when it mounts /dev), and a map
// describes only the last step.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace halvenrod::platform::linux_ids {

// The kernel's default overflow uid, used when /proc/sys/kernel/overflowuid cannot be read.
inline constexpr uid_t kDefaultOverflowUid = 65534;

// A namespace's id map: the text of /proc/self/uid_map or gid_map, lines "inside outside count".
struct IdMap {
  struct Range {
    std::uint32_t inside;
    std::uint32_t outside;
    std::uint32_t count;
  };
  std::vector<Range> ranges;

  // Nothing for a text that is not a map.
  static std::optional<IdMap> parse(std::string_view text);
  [[nodiscard]] std::optional<std::uint32_t> outside_of(std::uint32_t inside) const;
  [[nodiscard]] std::optional<std::uint32_t> inside_of(std::uint32_t outside) const;
};

struct IdView {
  // The uid the host's root shows as here, unless a user of the namespace shows as it too.
  std::optional<uid_t> root;
  // Whether the maps lead to the host's ids, which the account database names; not so in a
  // nested namespace, whose maps lead to its parent's, nor where that cannot be told.
  bool traced = false;
  IdMap uids;
  IdMap gids;

  // The host's id behind one shown here; nothing for an id the namespace does not map (the
  // overflow id) or one that cannot be traced to the host.
  [[nodiscard]] std::optional<uid_t> host_uid(uid_t shown) const;
  [[nodiscard]] std::optional<gid_t> host_gid(gid_t shown) const;
};

// The view given the texts of the maps, the overflow uid and the uid the host's root shows as
// here when known. Files under /proc/sys belong to the host's root: that uid is 0 outside any
// namespace and the overflow uid where the host's root is hidden, however deep. Where it is not
// the uid the map gives the outside root, the map is not one step from the host; where the map
// gives the overflow uid to a user of the namespace, the reading tells nothing and no id is
// traced. Without it only the initial namespace is traced, and the overflow uid is root where
// the map hides root.
IdView id_view(std::string_view uid_map, std::string_view gid_map, uid_t overflow_uid,
               std::optional<uid_t> root_shown_as);

// This process's view, read from /proc.
IdView id_view();

}  // namespace halvenrod::platform::linux_ids
