// Install-plan, preparation and launch commands: the dispatcher's guards in their order; the
// install and launch flows themselves arrive with later work.

#include "commands/commands.hpp"
#include "command_args.hpp"
#include "commands/guard_texts.hpp"

namespace halvenrod::app {
namespace {

// Lock B, then the running game, then verification mode.
CommandAnswer server_flow(AppState& state) {
  HALV_TAKE_OPERATION_LOCK(state, kBusyPack);
  if (state.game_running->load()) return refuse(kGameAlreadyRunning);
  if (state.verification) return refuse(kVerificationNoInstall);
  return refuse(kNotAvailableYet);
}

}  // namespace

CommandAnswer pack_install_plan_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("pack_install_plan", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  AppState& state = *context.state;
  if (state.game_running->load() || state.verification) return refuse(kPlanUnavailable);
  HALV_TAKE_OPERATION_LOCK(state, kBusyLauncher);
  return refuse(kNotAvailableYet);
}

CommandAnswer prepare_server_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("prepare_server", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  return server_flow(*context.state);
}

CommandAnswer launch_game_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("launch_game", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  HALV_TRY_ARG(without_shaders, a.optional_boolean("withoutShaders"));
  AppState& state = *context.state;
  if (!state.startup_acknowledged.load()) return refuse(kWaitForStartup);
  return server_flow(state);
}

CommandAnswer launch_offline_game_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("launch_offline_game", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  HALV_TRY_ARG(world_key, a.optional_text("worldKey"));
  HALV_TRY_ARG(without_shaders, a.optional_boolean("withoutShaders"));
  AppState& state = *context.state;
  if (state.verification || !state.config.local_client || !state.startup_acknowledged.load()) {
    return refuse(kOfflineUnavailable);
  }
  HALV_TAKE_OPERATION_LOCK(state, kBusyPack);
  return refuse(kNotAvailableYet);
}

CommandAnswer launch_lan_game_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("launch_lan_game", args);
  HALV_TRY_ARG(without_shaders, a.optional_boolean("withoutShaders"));
  AppState& state = *context.state;
  if (state.verification || !state.startup_acknowledged.load()) return refuse(kLanUnavailable);
  HALV_TAKE_OPERATION_LOCK(state, kBusyPack);
  return refuse(kNotAvailableYet);
}

}  // namespace halvenrod::app
