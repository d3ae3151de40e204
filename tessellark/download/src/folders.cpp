#include "folders.hpp"

#include <system_error>

#include "platform/known_folders.hpp"
#include "tessellark/download/entry.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;

bool is_not_found(const platform::Error& error) {
  return error.is(platform::ErrorKind::NotFound) || error.is(platform::ErrorKind::NotADirectory);
}

platform::Result<platform::Dir> open_parent_dir(const std::filesystem::path& file, bool create) {
  std::filesystem::path parent = file.parent_path();
  if (auto cache = url_cache_dir(); cache && parent == *cache) return platform::ensure_private_dir(parent);
  // cached_entry_for_url leaves a relative path when the user has no cache folder.
  if (file.is_relative() && parent == "tessellark-cache")
    return std::unexpected(platform::make_error(platform::ErrorKind::NotFound, "the user has no cache folder"));
  if (parent.empty()) parent = ".";
  std::error_code ec;
  if (create) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(platform::error_from_errno(ec.value()));
  }
  // Links among the installer's own folders are the user's choice; the file itself is
  // opened below the resolved folder without following a link.
  std::filesystem::path real = std::filesystem::canonical(parent, ec);
  if (ec) return std::unexpected(platform::error_from_errno(ec.value()));
  return platform::Dir::open(real);
}

}  // namespace tessellark
