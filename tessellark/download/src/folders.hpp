#pragma once
// Opening the folder that holds a download's file. Files are then opened below the folder
// handle without following a link; the URL cache folder must be the user's own (0700).

#include <filesystem>
#include <string>

#include "platform/dir.hpp"
#include "platform/error.hpp"

namespace tessellark {

// The folder of `file`. With `create`, missing folders are made first. The URL cache
// folder is created private or refused when someone else could write to it.
halvenrod::platform::Result<halvenrod::platform::Dir> open_parent_dir(const std::filesystem::path& file,
                                                                      bool create);

// "Not found" in the sense of a missing file or folder on the way.
bool is_not_found(const halvenrod::platform::Error& error);

}  // namespace tessellark
