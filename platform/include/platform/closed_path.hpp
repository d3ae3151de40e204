#pragma once
// Paths that no other user can lead elsewhere, for handing a folder of ours to another program.

#include <filesystem>

#include "platform/dir.hpp"
#include "platform/error.hpp"

namespace halvenrod::platform {

// The real path (no links) of the folder behind `dir`, for handing it to another program, when
// no other user can make that path lead elsewhere: every folder on it, from the root down, is
// owned by this user or root and writable by no one else, unless its sticky bit keeps others
// from moving what is ours in it. A folder on the way that another user could change is refused
// with PermissionDenied, naming it.
Result<std::filesystem::path> path_closed_to_others(const Dir& dir);

}  // namespace halvenrod::platform
