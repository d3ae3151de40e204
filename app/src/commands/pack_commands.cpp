// Install-plan, server preparation and online launch commands: the arguments, the start-up
// confirmation, the operation lock, then the server flow.

#include "commands/commands.hpp"
#include "dispatch/command_args.hpp"
#include "commands/guard_texts.hpp"
#include "core/catalog/catalog.hpp"
#include "core/install/install_pack.hpp"
#include "core/install/instance_state.hpp"
#include "launch/server_flow.hpp"

namespace halvenrod::app {
namespace {

// Common end of prepare and launch: one lock sentence, one flow call, one summary format. The lock
// is taken before the flow starts, so a second prepare or launch is refused with kBusyPack instead
// of running beside the first.
CommandAnswer run_flow(CommandContext& context, std::string_view server_id, FlowMode mode, bool without_shaders) {
  HALV_TAKE_OPERATION_LOCK(*context.state, kBusyPack);
  auto summary = run_server_flow(context, server_id, mode, without_shaders);
  if (!summary) return refuse(summary.error());
  return core::write_repair_summary(*summary);
}

}  // namespace

CommandAnswer pack_install_plan_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("pack_install_plan", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  AppState& state = *context.state;
  // Checked before the lock, so a running game is named as the reason even when another operation
  // also holds the lock.
  if (state.game_running->load() || state.verification) return refuse(kPlanUnavailable);
  HALV_TAKE_OPERATION_LOCK(state, kBusyLauncher);
  auto plan = core::pack_install_plan(state.config, state.data_dir, server_id);
  if (!plan) return refuse(std::move(plan.error()));
  return core::write_install_plan(*plan);
}

// Does not look at startup_acknowledged, unlike the launch below, so files can be prepared before
// the start-up is confirmed. The shader choice is passed as a fixed false.
CommandAnswer prepare_server_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("prepare_server", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  return run_flow(context, server_id, FlowMode::Prepare, false);
}

CommandAnswer launch_game_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("launch_game", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  HALV_TRY_ARG(without_shaders, a.optional_boolean("withoutShaders"));
  // The flag is set by acknowledge_launcher_update_command, so the page has to run that command
  // successfully before a launch.
  if (!context.state->startup_acknowledged.load()) return refuse(kWaitForStartup);
  // An absent or null withoutShaders means false; a value of another type was already rejected
  // above.
  return run_flow(context, server_id, FlowMode::Launch, without_shaders.value_or(false));
}

}  // namespace halvenrod::app
