#pragma once
// Paths that no other user can lead elsewhere, for handing a folder of ours to another program.

#include <filesystem>

#include "platform/dir.hpp"
#include "platform/error.hpp"

namespace halvenrod::platform {

// The real path (no links) of the folder behind `dir`, for handing it to another program, when
// no other user can make that path lead elsewhere: every folder on it, from the root down, is
// owned by this user or root and writable by no one else, unless its sticky bit keeps others
// from moving what is ours in it. Who may write is read from the mode and the access ACL. Writable
// by its group counts as closed when the account database puts no user but the folder's owner in
// that group (a user private group); in a user namespace the group is the host's id behind the
// one shown, and one that cannot be traced to the host is not private. Where a user namespace
// hides the host's root, however deep (a sandbox mapping only the player), a folder shown as
// owned by the overflow uid counts as root's. A folder on the way that another user could change
// is refused with PermissionDenied, naming it.
Result<std::filesystem::path> path_closed_to_others(const Dir& dir);

}  // namespace halvenrod::platform
