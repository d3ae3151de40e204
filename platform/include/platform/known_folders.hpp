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
  // For a folder whose entries are each checked when used: it is closed to others (0700) and
  // its content kept.
  Tighten,
  // For scratch folders whose content is made again on every use: one that others could
  // write into is put aside whole (renamed within its parent to "<name>.moved-<random>", never
  // walked into nor deleted: what they put there is not ours) and a fresh 0700 folder takes
  // its place; one they could only read is closed to others.
  TightenScratch,
};

// Creates (with missing parents) or opens a folder that only this user can use: mode 0700,
// owned by the effective user, not a link. An existing folder owned by someone else is
// refused with PermissionDenied, a link with Link; one of ours open to others as `open` says.
// The mode is read back after closing a folder: one that others can still write into (a file
// system that keeps no modes) is refused with PermissionDenied.
// Use it for work folders instead of fixed names under a shared /tmp.
Result<Dir> ensure_private_dir(const std::filesystem::path& absolute, OpenToOthers open = OpenToOthers::Refuse);

}  // namespace halvenrod::platform
