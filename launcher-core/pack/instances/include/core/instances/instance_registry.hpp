#pragma once
// The instance folders "instances/<serverId>" under the data folder: the server-id rule, the
// folder of an id, and the scans the start-up snapshot reports. Scans never fail: an
// unreadable or odd instance is simply left out.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kInstancesFolder = "instances";
inline constexpr std::string_view kInstalledStateFile = ".halvenrod/state.json";
inline constexpr std::string_view kPackDescriptionFile = "config/halvenrod-pack.json";
// Longest "packVersion" shown as is; a longer one falls back to the sequence label.
inline constexpr std::size_t kMaxPackVersionBytes = 100;


// <data_dir>/instances/<id>; fails with kBadServerIdMessage for an invalid id. Touches no disk.
CoreResult<std::filesystem::path> instance_dir(const std::filesystem::path& data_dir, std::string_view server_id);

// has_installed_manifest of the instance folder of `server_id`, without checking the id.
bool instance_installed(const std::filesystem::path& data_dir, std::string_view server_id);

// "sequence" of an installed-state document when it is an unsigned integer of at least 1.
std::optional<std::uint64_t> prepared_sequence(std::string_view state_json);
// The label of a prepared instance: its "packVersion" when the pack description belongs to
// the installed release and is short enough, else "выпуск <sequence>".
std::string release_label(std::uint64_t sequence, std::optional<std::string_view> pack_description_json);

// Ids of prepared instances, in directory-listing order.
std::vector<std::string> prepared_profiles(const std::filesystem::path& data_dir);
// Below the data folder, the version document the loader installer writes for a NeoForge
// version; none for a version text that cannot name a folder.
std::optional<std::string> loader_version_file(std::string_view loader_version);
// The prepared profiles whose game runtime is ready too: the installed manifest, opened with
// the configuration's key, names a loader version whose version document exists.
std::vector<std::string> runtime_prepared_profiles(const LauncherConfig& config, const std::filesystem::path& data_dir);
// Id -> release label of every prepared instance, ordered by id.
std::map<std::string, std::string> installed_releases(const std::filesystem::path& data_dir);
// The ids of `prepared` (in order) that hold an installed manifest; empty without local client.
std::vector<std::string> offline_profiles(bool local_client, const std::filesystem::path& data_dir,
                                          const std::vector<std::string>& prepared);

}  // namespace halvenrod::core
