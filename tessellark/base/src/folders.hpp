#pragma once
// Folder creation for the installer's own folders: walked from the root without following
// a link, like every folder the download engine opens.

#include <filesystem>

#include "platform/dir.hpp"

namespace tessellark::detail {

inline halvenrod::platform::Result<void> make_dirs(const std::filesystem::path& folder) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(folder, ec);
  if (ec) return std::unexpected(halvenrod::platform::error_from_errno(ec.value()));
  return halvenrod::platform::create_dir_all(absolute.lexically_normal());
}

}  // namespace tessellark::detail
