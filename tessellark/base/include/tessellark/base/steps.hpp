#pragma once
// The steps of a base install that read the version documents: the inheritsFrom chain,
// the client jar and libraries, assets, and native libraries.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessellark/base/error.hpp"
#include "tessellark/base/events.hpp"
#include "tessellark/base/installer.hpp"
#include "tessellark/download/entry.hpp"

namespace tessellark {

// The requested version first, its parent next. Never downloads: a missing file is the
// handler's to provide (VersionFileMissing, retry once).
BaseResult<std::vector<HierarchyEntry>> load_hierarchy(const BaseInstaller& installer, InstallHandler& handler);

struct LibraryFiles {
  std::vector<std::filesystem::path> class_files;  // the client jar included
  std::vector<std::filesystem::path> natives_files;
};

// Checks the client jar and every library of the chain, queuing the missing ones.
BaseResult<LibraryFiles> collect_libraries(const BaseInstaller& installer, const std::vector<HierarchyEntry>& hierarchy,
                                           const FeatureSet& features, InstallHandler& handler, DownloadBatch& batch);

struct AssetFile {
  std::filesystem::path path;  // the asset's name, already checked to stay inside its folder
  std::filesystem::path object_file;
  std::uint32_t size = 0;
};

struct AssetCopies {
  std::vector<AssetFile> files;
  std::filesystem::path virtual_dir;
  bool map_to_resources = false;
};

struct InstalledAssets {
  std::string index_id;
  std::optional<AssetCopies> copies;
};

// Makes the asset index current (downloading it at once when needed) and queues every
// missing object into `batch`. None when no version names an index. `meanwhile`, when given,
// runs on the calling thread while the objects are checked on other threads, so a later step
// need not wait for thousands of files; it is not run when the step ends before its checks.
BaseResult<std::optional<InstalledAssets>> install_assets(const BaseInstaller& installer, InstallHandler& handler,
                                                          const std::vector<HierarchyEntry>& hierarchy,
                                                          DownloadBatch& batch,
                                                          const std::function<void()>& meanwhile = {});

// After the batch: hard links under the virtual folder, copies under <mc_dir>/resources.
BaseResult<void> place_asset_copies(const std::filesystem::path& mc_dir, const std::optional<AssetCopies>& copies);

// Rewrites both lists to their Java form, extracts the native libraries into
// <bin>/<version>-<uuid of the file set> and returns that folder.
BaseResult<std::filesystem::path> extract_natives(const BaseInstaller& installer, InstallHandler& handler,
                                                  std::vector<std::filesystem::path>& class_files,
                                                  std::vector<std::filesystem::path>& natives_files);

}  // namespace tessellark
