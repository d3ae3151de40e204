#pragma once
// The console update: check, download, prepare and hand over to the helper copy without a
// window, answering only through the process's exit code.

#include <filesystem>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "core/launcher_update/updater_trust.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kMissingInstallationMessage = "Missing installation";

// Updates the launcher at `executable` (the running program) when a newer signed release is
// published: success also when there is nothing newer. The installation lock is held for the
// whole run, so a console run and a launcher window never work on one installation at once.
CoreResult<void> run_update_cli(const UpdaterTrust& trust, const std::filesystem::path& executable,
                                std::string_view running_version);

}  // namespace halvenrod::core
