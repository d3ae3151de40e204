#pragma once
// The user's standard folders (XDG base directories on Linux) and private work folders.

#include <filesystem>

#include "platform/dir.hpp"
#include "platform/error.hpp"

namespace halvenrod::platform {

Result<std::filesystem::path> home_dir();
// Per-user application data ($XDG_DATA_HOME or ~/.local/share).
Result<std::filesystem::path> data_home();
// Per-user caches ($XDG_CACHE_HOME or ~/.cache).
Result<std::filesystem::path> cache_home();
// Per-user settings ($XDG_CONFIG_HOME or ~/.config).
Result<std::filesystem::path> config_home();
// The per-session runtime folder ($XDG_RUNTIME_DIR); NotFound when the session has none.
Result<std::filesystem::path> runtime_dir();

// What ensure_private_dir does with an existing folder of ours that others may use.
enum class OpenToOthers {
  Refuse,
  // For scratch folders whose content is made again on every use: the folder is closed to
  // others (0700) and, when they could write into it, emptied, since a file they put there
  // stays theirs to change through a handle they keep open.
  TightenScratch,
};

// Creates (with missing parents) or opens a folder that only this user can use: mode 0700,
// owned by the effective user, not a link. An existing folder owned by someone else is
// refused with PermissionDenied, a link with Link; one of ours open to others as `open` says.
// Use it for work folders instead of fixed names under a shared /tmp.
Result<Dir> ensure_private_dir(const std::filesystem::path& absolute, OpenToOthers open = OpenToOthers::Refuse);

}  // namespace halvenrod::platform
