/*
 * Assembles the shared state from the configuration, the data folder, the installation lock and
 * the preferences. `prepare_app_state` gathers everything that can fail first and creates the
 * `AppState` only afterwards, so callers get a filled state or an error text. `setup_app` feeds it
 * the process's real inputs and then fits the window, which must already exist.
 */
#include "state/setup.hpp"

#include <cstdlib>

#include "core/paths/install_folder.hpp"
#include "core/preferences/preferences.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "updater/update_modes.hpp"

namespace halvenrod::app {

std::expected<std::shared_ptr<AppState>, std::string> prepare_app_state(core::LauncherConfig config,
                                                                       UpdaterTrust trust,
                                                                       const DataFolderInputs& inputs) {
  auto data = choose_data_folder(config, inputs);
  if (!data) return std::unexpected(std::move(data.error()));
  auto folder = core::open_install_folder(data->path);
  if (!folder) return std::unexpected(core::user_message(std::move(folder.error())));

  std::optional<platform::FileLock> installation_lock;
  // The same condition as `launcher_update_supported`: the lock is taken on the executable's
  // folder just for builds that can replace themselves. Other builds leave it empty.
  if (config.portable_data && !config.development) {
    auto executable = inputs.executable_path();
    if (!executable) return std::unexpected(executable.error().message);
    if (!executable->has_parent_path() || executable->parent_path() == *executable) {
      return std::unexpected(std::string("Missing installation"));
    }
    auto lock = lock_installation(executable->parent_path());
    if (!lock) return std::unexpected(core::user_message(std::move(lock.error())));
    installation_lock = std::move(*lock);
  }

  auto preferences = core::load_preferences(*folder);
  if (!preferences) return std::unexpected(core::user_message(std::move(preferences.error())));

  auto state = std::make_shared<AppState>();
  // Moved into the state so that the lock is held for as long as the state lives; until here an
  // early return drops it.
  state->installation_lock = std::move(installation_lock);
  // Moved only now, because the folder choice and the lock condition above still read `config`.
  state->config = std::move(config);
  state->data_dir = data->path;
  state->updater_trust = std::move(trust);
  state->verification = data->verification;
  *state->preferences.lock() = *preferences;
  return state;
}

DataFolderInputs process_data_folder_inputs() {
  DataFolderInputs inputs{
      .executable_path = [] { return platform::current_executable_path(); },
      .local_data_dir = [] { return platform::data_home(); },
      .verify_dir = std::nullopt,
  };
  // The name is copied into a string because `getenv` needs a terminating null, which a
  // `string_view` does not promise. A variable set to an empty value still fills `verify_dir` and
  // so counts as an override.
  if (const char* verify = std::getenv(std::string(kVerifyDirVariable).c_str())) inputs.verify_dir = verify;
  return inputs;
}

std::expected<std::shared_ptr<AppState>, std::string> setup_app(WebShell& shell, UpdaterTrust trust) {
  auto config = core::builtin_launcher_config();
  if (!config) return std::unexpected(config.error().text());
  auto state = prepare_app_state(std::move(*config), std::move(trust), process_data_folder_inputs());
  if (!state) return state;
  // Fitted last, so a failed preparation leaves the window's size alone. If fitting fails, the
  // prepared state is dropped and the caller gets only the error.
  if (auto fitted = shell.fit_main_window(); !fitted) return std::unexpected(std::move(fitted.error()));
  return state;
}

}  // namespace halvenrod::app
