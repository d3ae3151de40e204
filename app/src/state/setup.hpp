#pragma once
// The set-up step of the windowed launcher: configuration, data folder, installation lock,
// preferences, the shared state, and the window fitted to its monitor.

#include <expected>
#include <memory>
#include <string>

#include "state/app_state.hpp"
#include "core/config/launcher_config.hpp"
#include "state/data_folder.hpp"
#include "shell/web_shell.hpp"
#include "updater/updater_trust.hpp"

namespace halvenrod::app {

// Everything but the window: testable without a display.
std::expected<std::shared_ptr<AppState>, std::string> prepare_app_state(core::LauncherConfig config,
                                                                       UpdaterTrust trust,
                                                                       const DataFolderInputs& inputs);

// The real inputs of this process: its executable, the user's data folder, the environment.
DataFolderInputs process_data_folder_inputs();

std::expected<std::shared_ptr<AppState>, std::string> setup_app(WebShell& shell, UpdaterTrust trust);

}  // namespace halvenrod::app
