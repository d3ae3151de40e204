#pragma once
// Hard links and whole-file copies by path, for installers that lay one stored file out
// under several names.

#include <filesystem>

#include "platform/error.hpp"

namespace halvenrod::platform {

// Makes `link` a second name of the existing file `target` (a link at `target` itself is
// not followed). AlreadyExists when something is at `link`.
Result<void> hard_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Copies the content of `from` over `to`, which is created or truncated; a link at `to` is
// refused with Link rather than followed.
Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Sets the permission bits of a file (links followed).
Result<void> set_mode(const std::filesystem::path& file, unsigned mode);

}  // namespace halvenrod::platform
