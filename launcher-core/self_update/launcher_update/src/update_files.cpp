/*
 * Reads the highest release document accepted so far; an empty optional means none is stored.
 */
#include "core/launcher_update/update_files.hpp"

namespace halvenrod::core {

CoreResult<std::optional<std::string>> read_highest_release(InstallFolder& folder) {
  return read_file_in_folder(folder, kHighestReleaseFile);
}

}  // namespace halvenrod::core
