#pragma once
// Private folders in TMPDIR that hold a lock for as long as their process lives, so that the
// next process can tell the folders of processes killed outright and remove them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvenrod::testsupport {

struct LockedFolder {
  std::filesystem::path path;
  int lock = -1;  // held on path/lock; the kernel releases it however the process ends
};

// A new folder base/<prefix>XXXXXX (0700, random name) whose lock is held.
std::expected<LockedFolder, std::string> make_locked_folder(const std::filesystem::path& base,
                                                            std::string_view prefix);

// Removes the folders base/<prefix>XXXXXX of processes that ended without removing theirs.
void remove_dead_folders(const std::filesystem::path& base, std::string_view prefix);

// Removes a folder made by make_locked_folder, with what it holds, but for what another file
// system or a bind mount holds inside it (that stays, and so do the folders above it).
void remove_folder(const std::filesystem::path& folder);

}  // namespace halvenrod::testsupport
