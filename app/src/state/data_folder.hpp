#pragma once
// Where the launcher keeps its data: "data" beside the executable for a portable build (else
// the user's application-data folder), then "stable" or "development/<12 digest digits>";
// HALVENROD_VERIFY_DIR replaces it with an existing folder below a ".verification" folder.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/config/launcher_config.hpp"
#include "platform/error.hpp"

namespace halvenrod::app {

inline constexpr std::string_view kVerifyDirVariable = "HALVENROD_VERIFY_DIR";

struct DataFolderInputs {
  std::function<platform::Result<std::filesystem::path>()> executable_path;
  // The per-user application-data folder of the system (the base of non-portable builds).
  std::function<platform::Result<std::filesystem::path>()> local_data_dir;
  // The raw value of HALVENROD_VERIFY_DIR when set (an empty value counts as set).
  std::optional<std::string> verify_dir;
};

struct DataFolder {
  std::filesystem::path path;
  bool verification = false;
};

std::expected<DataFolder, std::string> choose_data_folder(const core::LauncherConfig& config,
                                                          const DataFolderInputs& inputs);

}  // namespace halvenrod::app
