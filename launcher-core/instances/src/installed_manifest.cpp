#include "core/instances/installed_manifest.hpp"

#include "platform/dir.hpp"

namespace halvenrod::core {

bool has_installed_manifest(const std::filesystem::path& instance_folder) {
  // A probe only: unlike open_install_folder it must never create the folder.
  if (!platform::check_no_link_ancestors(instance_folder)) return false;
  auto folder = platform::Dir::open(instance_folder);
  if (!folder) return false;
  auto info = folder->stat(kInstalledManifestFile);
  return info && info->kind == platform::EntryKind::File;
}

}  // namespace halvenrod::core
