#pragma once
// Working folders of installers (a loader's installer archive and its extracted data): per
// user, never a fixed name in the shared temporary folder that another user could plant.

#include <filesystem>
#include <string_view>

#include "tessellark/base/error.hpp"

namespace tessellark {

// "<user cache folder>/tessellark-work/<name>", both made or made private again (0700, ours,
// not a link; a work folder that others could write into is put aside and made afresh). One
// owned by someone else, a link, or one still open to others after closing it is refused, and
// so is one below a folder that another user could change (see path_closed_to_others). The
// answer is the folder's real path. `name` must be one plain path component.
BaseResult<std::filesystem::path> private_work_dir(std::string_view name);

}  // namespace tessellark
