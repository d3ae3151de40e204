#pragma once
// Who owns a folder, as this process's user namespace shows it. A namespace shows every owner
// it does not map as one overflow uid (/proc/sys/kernel/overflowuid): in a sandbox that maps
// only the player (Flatpak, `unshare --user --map-current-user`), root's folders, "/" first,
// show as that uid.

#include <sys/types.h>

#include <string_view>

namespace halvenrod::platform::linux_ids {

// The kernel's default overflow uid, used when /proc/sys/kernel/overflowuid cannot be read.
inline constexpr uid_t kDefaultOverflowUid = 65534;

// Whether, by a namespace's uid map (the text of /proc/self/uid_map: lines "inside outside
// count"), an owner shown as `overflow_uid` is root: no line maps the outside root, so root's
// folders show as that uid, and no line maps anyone inside to it, so no user of the namespace
// shows as it. False for the initial namespace ("0 0 4294967295"), for a map that gives the
// overflow uid to a user of its own (a rootless container's "nobody"), and for a text that is
// not a map.
bool overflow_uid_is_root(std::string_view uid_map, uid_t overflow_uid);

struct OwnerView {
  uid_t overflow_uid = kDefaultOverflowUid;
  // Set when the namespace hides root (overflow_uid_is_root): every other user outside it shows
  // as the overflow uid too.
  bool overflow_is_root = false;
};

// This process's view, read from /proc. A map that cannot be read is taken as the initial
// namespace's: the overflow uid then stays an ordinary other user.
OwnerView owner_view();

}  // namespace halvenrod::platform::linux_ids
