/*
 * Wraps the core's updater calls for the shell. The trust record is passed through as it came, and
 * a core error is flattened by core::user_message into the plain string the caller gets. The apply
 * and restore steps are told which executable to work on, while the command-line step looks up its
 * own path first and stops with the platform's message when that fails.
 */
#include "updater/update_modes.hpp"

#include <chrono>
#include <cstdlib>

#include "common/crypto/uuid.hpp"
#include "core/paths/install_folder.hpp"
#include "core/update_cli/update_cli.hpp"
#include "platform/dir.hpp"
#include "platform/process.hpp"
#include "state/version.hpp"

namespace halvenrod::app {
namespace {


}  // namespace

std::expected<void, std::string> run_apply_update(const UpdaterTrust& trust, const std::filesystem::path& executable) {
  core::HelperSettings settings;
#ifdef HALV_TEST_HOOKS
  // Tests watch a rollback without waiting the whole confirmation window.
  if (const char* ms = std::getenv("HALVENROD_TEST_CONFIRMATION_WAIT_MS")) {
    // strtoll gives 0 for text that does not start with a number, so such a value sets a wait of
    // zero milliseconds and raises no error.
    settings.confirmation_wait = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
  }
#endif
  auto done = core::apply_launcher_update(trust, executable, settings);
  if (!done) return std::unexpected(core::user_message(std::move(done.error())));
  return {};
}

std::expected<void, std::string> restore_launcher_update(const UpdaterTrust& trust, const std::filesystem::path& executable) {
  auto done = core::restore_launcher_update(trust, executable);
  if (!done) return std::unexpected(core::user_message(std::move(done.error())));
  return {};
}

std::expected<void, std::string> run_update_cli(const UpdaterTrust& trust) {
  auto executable = platform::current_executable_path();
  if (!executable) return std::unexpected(executable.error().message);
  auto done = core::run_update_cli(trust, *executable, kLauncherVersion);
  if (!done) return std::unexpected(core::user_message(std::move(done.error())));
  return {};
}

}  // namespace halvenrod::app
