#pragma once
// The launcher's self-update as the shell sees it: the three process modes, the installation
// lock; the start-up confirmation and the result of the last update are in launcher-core.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "core/update_transaction/transaction.hpp"
#include "core/update_transaction/update_helper.hpp"
#include "platform/file_lock.hpp"
#include "updater/updater_trust.hpp"

namespace halvenrod::app {

inline constexpr std::string_view kLauncherAlreadyOpen = core::kLauncherAlreadyOpenMessage;
using core::kUpdatesFolder;

// The helper step; test builds may shorten its confirmation wait from the environment.
std::expected<void, std::string> run_apply_update(const UpdaterTrust& trust, const std::filesystem::path& executable);
// A helper copy: "helper.exe" in a folder named by a UUID inside ".launcher-updates".
using core::is_update_helper;
std::expected<void, std::string> restore_launcher_update(const UpdaterTrust& trust,
                                                         const std::filesystem::path& executable);
std::expected<void, std::string> run_update_cli(const UpdaterTrust& trust);

// Exclusive lock on ".launcher-updates/installation.lock" in the launcher folder, held until
// the handle is dropped; kLauncherAlreadyOpen while another launcher holds it.
using core::lock_installation;

}  // namespace halvenrod::app
