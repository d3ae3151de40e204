#pragma once
// The "load_catalog" command without the shell: the shell takes the operation lock around
// the call and answers the page with the value or user_message of the error.

#include <atomic>
#include <filesystem>
#include <string>

#include "common/json/value.hpp"
#include "core/catalog/catalog.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"
#include "core/preferences/memory.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kStartupReportFile = "native-startup.json";
// The project's version number (set once, in the top-level CMakeLists.txt).
inline constexpr std::string_view kLauncherVersion = HALV_LAUNCHER_VERSION;

struct StartupFacts {
  std::string data_directory;
  std::size_t servers = 0;
  bool webview_acknowledged = false;
  MemoryFigures memory;
  std::uint64_t pid = 0;
  std::string os;            // "linux" here
  std::string architecture;  // "x86_64", "aarch64"
};

// The report's text: keys in ascending byte order, two-space indent, no final newline.
std::string startup_report_text(const StartupFacts& facts);

struct LoadCatalogInputs {
  const LauncherConfig& config;
  std::filesystem::path data_dir;
  bool verification = false;
  // Read at the moment the report is built.
  const std::atomic<bool>* startup_acknowledged = nullptr;
};

// Fetches the catalog; in verification mode also writes "native-startup.json". Answers the
// catalog object with "offline": false.
CoreResult<json::Value> load_catalog(const LoadCatalogInputs& inputs);

}  // namespace halvenrod::core
