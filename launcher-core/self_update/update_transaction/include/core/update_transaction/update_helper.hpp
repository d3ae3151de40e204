#pragma once
// The helper copy of the old launcher: it waits for the launcher that prepared the
// transaction to end, swaps the executable, starts the new launcher and waits for its
// confirmation, putting the old launcher back when none comes. Started without the apply
// switch (the recovery script, a double click) the same copy restores the old launcher.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "core/launcher_update/updater_trust.hpp"
#include "core/paths/install_folder.hpp"
#include "core/update_transaction/transaction.hpp"
#include "platform/process.hpp"

namespace halvenrod::core {

struct HelperSettings {
  // How long the launcher that prepared the transaction may take to end.
  std::chrono::milliseconds parent_wait{30'000};
  // How long the new launcher has to confirm, from just after it started.
  std::chrono::milliseconds confirmation_wait{90'000};
  std::chrono::milliseconds confirmation_poll{200};
};

struct HelperLocation {
  std::filesystem::path launcher_folder;
  std::string id;
};

// "<launcher folder>/.launcher-updates/<uuid>/helper.exe": the transaction comes from where
// the helper lies, never from its arguments.
CoreResult<HelperLocation> parse_helper_path(const std::filesystem::path& executable);
bool is_update_helper(const std::filesystem::path& executable);

// Success once the process `pid` has ended. A process that still runs the launcher at
// `launcher` is waited for up to `timeout`; one that runs another program is not ours.
CoreResult<void> wait_parent_exit(std::uint32_t pid, const std::filesystem::path& launcher,
                                  std::chrono::milliseconds timeout);

// Moves `replacement` over `target` (both below the folder) in one step.
CoreResult<void> replace_launcher_file(InstallFolder& folder, std::string_view target, std::string_view replacement);

// Starts a launcher without arguments, in its own session, with null standard streams.
CoreResult<platform::Child> start_launcher_process(const std::filesystem::path& launcher);

// Puts the old launcher (`backup`, checked against the job) in place unless it is there
// already, then drops the pending marker.
CoreResult<void> verify_backup(InstallFolder& folder, const Job& job, std::string_view backup);

CoreResult<void> apply_launcher_update(const UpdaterTrust& trust, const std::filesystem::path& executable,
                                       const HelperSettings& settings = {});
CoreResult<void> restore_launcher_update(const UpdaterTrust& trust, const std::filesystem::path& executable);

}  // namespace halvenrod::core
