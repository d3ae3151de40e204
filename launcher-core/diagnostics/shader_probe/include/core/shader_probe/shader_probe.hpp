#pragma once
// A start without shaders: for one run the Iris settings file gets "enableShaders=false"
// appended, after its exact bytes were kept in ".halvenrod/iris-probe.json"; restoring writes
// those bytes back. The record is on disk, so whichever comes first (the game's exit or the
// next launch) undoes the probe, and additions never pile up.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"

namespace halvenrod::core {

class InstallFolder;

inline constexpr std::string_view kIrisSettingsFile = "config/iris.properties";
inline constexpr std::string_view kIrisProbeRecord = ".halvenrod/iris-probe.json";
inline constexpr std::string_view kIrisProbeAddition = "\n\nenableShaders=false\n";
inline constexpr std::size_t kMaxIrisSettings = 262144;
inline constexpr std::size_t kMaxIrisProbeRecord = 1048608;
inline constexpr std::string_view kBadIrisFileMessage = "Некорректный файл настроек пробного запуска Iris";
inline constexpr std::string_view kIrisBackupTooLargeMessage = "Резервная копия настроек Iris слишком большая";

// A regular file of at most `limit` bytes, or nothing when it does not exist. A folder, a
// link or a larger file is kBadIrisFileMessage.
CoreResult<std::optional<std::string>> read_iris_probe(InstallFolder& folder, std::string_view relative,
                                                      std::size_t limit);
// Removes a file below the folder; a missing one counts as removed.
CoreResult<void> remove_instance_file(InstallFolder& folder, std::string_view relative);

// Undoes an earlier probe, keeps the player's file and switches shaders off.
CoreResult<void> start_iris_probe(const std::filesystem::path& instance);
// Puts the player's file back (or removes it when there was none) and drops the record.
// Without a record nothing happens.
CoreResult<void> restore_iris_probe(const std::filesystem::path& instance);

}  // namespace halvenrod::core
