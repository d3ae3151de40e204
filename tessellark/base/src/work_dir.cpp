#include "tessellark/base/work_dir.hpp"

#include <fmt/format.h>

#include "platform/closed_path.hpp"
#include "platform/known_folders.hpp"

namespace tessellark {

BaseResult<std::filesystem::path> private_work_dir(std::string_view name) {
  auto leaf = safe_file_name(name);
  if (!leaf) return std::unexpected(std::move(leaf.error()));
  auto cache = halvenrod::platform::cache_home();
  if (!cache) return std::unexpected(BaseInstallError::context_error(cache.error(), "user cache folder"));
  // Both folders restored from a backup with wider modes are closed again rather than refused
  // for good. Only the work folder asked for is remade: the others in the root are each
  // judged when their own loader version asks for them.
  using halvenrod::platform::OpenToOthers;
  const std::filesystem::path root = *cache / "tessellark-work";
  if (auto ok = halvenrod::platform::ensure_private_dir(root, OpenToOthers::Tighten); !ok)
    return std::unexpected(create_dir_error(ok.error(), root));
  std::filesystem::path folder = root / *leaf;
  auto dir = halvenrod::platform::ensure_private_dir(folder, OpenToOthers::TightenScratch);
  if (!dir) return std::unexpected(create_dir_error(dir.error(), folder));
  // The installer is given a path, not the handle: one that another user could redirect, by
  // moving a folder above it, would have it fetch and run what he put there.
  auto path = halvenrod::platform::path_closed_to_others(*dir);
  if (!path) {
    return std::unexpected(BaseInstallError::context_error(
        path.error(), fmt::format("the loader's work folder {} is not private (make the folders above it writable "
                                  "only by you, or choose another cache folder)",
                                  folder.string())));
  }
  return std::move(*path);
}

}  // namespace tessellark
