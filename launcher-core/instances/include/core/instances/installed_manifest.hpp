#pragma once
// The one question the shell asks of an installed pack: is its manifest copy there?

#include <filesystem>
#include <string_view>

namespace halvenrod::core {

inline constexpr std::string_view kInstalledManifestFile = ".halvenrod/installed-manifest.json";

// True when ".halvenrod/installed-manifest.json" is a regular file inside the instance folder,
// reached without links (neither the folder nor a parent may be one). Every failure is false;
// nothing is created.
bool has_installed_manifest(const std::filesystem::path& instance_folder);

}  // namespace halvenrod::core
