#pragma once
// The install profile a loader installer archive carries: the legacy form (one library and
// a whole version document) and the modern form (libraries, data values, processors).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/source.hpp"
#include "tessellark/records/gav.hpp"
#include "tessellark/records/library.hpp"
#include "tessellark/records/version_metadata.hpp"

namespace tessellark {

// Records hold a coordinate from the start; a read replaces it.
Gav unset_gav();

struct LegacyInstall {
  Gav path = unset_gav();
  std::string filePath;
};

struct LegacyInstallProfile {
  LegacyInstall install;
  VersionMetadata versionInfo;
};

enum class InstallSide : std::uint8_t { Client, Server };

struct InstallLibraryDownloads {
  VersionLibraryDownload artifact;
};

struct InstallLibrary {
  Gav name = unset_gav();
  InstallLibraryDownloads downloads;
};

struct InstallProcessor {
  Gav jar = unset_gav();
  std::optional<std::vector<InstallSide>> sides;
  std::vector<Gav> classpath;
  std::vector<std::string> args;
  std::map<std::string, std::string> outputs;
};

struct InstallDataEntry {
  std::string client;
  std::string server;
};

struct ModernInstallProfile {
  std::string minecraft;
  std::optional<Gav> path;
  std::string json;
  std::vector<InstallLibrary> libraries;
  std::vector<InstallProcessor> processors;
  std::map<std::string, InstallDataEntry> data;
};

// The error's text() is "<element path>: <message at line L column C>".
using ProfileReadError = halvenrod::json::Error;

// Each reads one JSON value from the start of the entry and ignores what follows it.
std::expected<LegacyInstallProfile, ProfileReadError> read_legacy_install_profile(halvenrod::json::Source& source);
std::expected<ModernInstallProfile, ProfileReadError> read_modern_install_profile(halvenrod::json::Source& source);
std::expected<ModernInstallProfile, ProfileReadError> read_modern_install_profile(std::string_view bytes);
std::expected<LegacyInstallProfile, ProfileReadError> read_legacy_install_profile(std::string_view bytes);

}  // namespace tessellark
