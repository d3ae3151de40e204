#pragma once
// The server launch's step around the options checkpoint: a failure becomes the recorded
// issue pack_access_denied and the player's sentence; success leaves "logs/settings-guard.json"
// saying whether the options had to be restored before the pack setup.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "core/paths/install_folder.hpp"

namespace halvenrod::app {

inline constexpr std::string_view kSettingsGuardFile = "logs/settings-guard.json";

// Passes the restored flag through, or records the issue and answers the sentence.
std::expected<bool, std::string> report_settings_error(core::CoreResult<bool> checkpoint,
                                                       const std::filesystem::path& instance);

// Writes {"restoredBeforeSetup":…} into the opened instance folder (which is closed again);
// an error passed in comes back unchanged.
core::CoreResult<void> write_settings_guard(core::CoreResult<core::InstallFolder> folder, bool restored);

}  // namespace halvenrod::app
