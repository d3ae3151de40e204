// Start-up confirmation and the launcher update commands.

#include "commands/commands.hpp"
#include "commands/guard_texts.hpp"
#include "updater/update_modes.hpp"
#include "version.hpp"

namespace halvenrod::app {

CommandAnswer acknowledge_launcher_update_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  auto executable = context.services->executable_path();
  if (!executable) return refuse(executable.error().message);
  auto confirmed = acknowledge_launcher_update(state.updater_trust, *executable, kLauncherVersion);
  if (!confirmed) return refuse(std::move(confirmed.error()));
  // Set once, never cleared: the commands that wait for it may go ahead from now on.
  state.startup_acknowledged.exchange(true);
  return null_answer();
}

CommandAnswer check_launcher_update_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  if (!state.launcher_update_supported()) return refuse(kAutoUpdateOnlyInstalled);
  auto executable = context.services->executable_path();
  if (!executable || !executable->has_parent_path()) return refuse(kNoLauncherFolder);
  auto update = state.launcher_update.lock();
  return refuse(kNotAvailableYet);
}

CommandAnswer install_launcher_update_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  auto update = state.launcher_update.lock();
  if (!state.startup_acknowledged.load()) return refuse(kWaitForStartup);
  if (state.game_running->load()) return refuse(kGameRunningUpdate);
  if (state.account_flow.lock()->has_value()) return refuse(kFinishSignInFirst);
  if (!state.launcher_update_supported()) return refuse(kUpdateOnlyInstalled);
  return refuse(kNotAvailableYet);
}

}  // namespace halvenrod::app
