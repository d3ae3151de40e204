#pragma once
// Bodies of the commands, each with the dispatcher's signature: arguments first, then the
// guards in their fixed order, then the work.

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "dispatch/command_failure.hpp"
#include "dispatch/dispatcher.hpp"

namespace halvenrod::app {

CommandAnswer bootstrap_command(CommandContext& context, const json::Value& args);
// Answers at once when nothing waits for confirmation; otherwise confirms on a worker.
ImmediateStep acknowledge_launcher_update_command(CommandContext& context, const json::Value& args);
CommandAnswer service_status_command(CommandContext& context, const json::Value& args);
// Answers when the opener has ended, without holding its worker meanwhile.
void open_client_folder_command(CommandContext& context, const json::Value& args, Reply reply);
CommandAnswer memory_status_command(CommandContext& context, const json::Value& args);
CommandAnswer save_preferences_command(CommandContext& context, const json::Value& args);
CommandAnswer load_catalog_command(CommandContext& context, const json::Value& args);

// Account, skin, name and LAN trust commands.
CommandAnswer login_command(CommandContext& context, const json::Value& args);
CommandAnswer register_account_command(CommandContext& context, const json::Value& args);
CommandAnswer renew_account_command(CommandContext& context, const json::Value& args);
CommandAnswer logout_command(CommandContext& context, const json::Value& args);
CommandAnswer auth_capabilities_command(CommandContext& context, const json::Value& args);
CommandAnswer open_registration_command(CommandContext& context, const json::Value& args);
CommandAnswer begin_discord_login_command(CommandContext& context, const json::Value& args);
CommandAnswer poll_discord_login_command(CommandContext& context, const json::Value& args);
CommandAnswer cancel_discord_login_command(CommandContext& context, const json::Value& args);
CommandAnswer begin_reserve_flow_command(CommandContext& context, const json::Value& args);
CommandAnswer poll_reserve_flow_command(CommandContext& context, const json::Value& args);
CommandAnswer cancel_reserve_flow_command(CommandContext& context, const json::Value& args);
CommandAnswer get_skin_command(CommandContext& context, const json::Value& args);
CommandAnswer upload_skin_command(CommandContext& context, const json::Value& args);
CommandAnswer reset_skin_command(CommandContext& context, const json::Value& args);
CommandAnswer name_change_status_command(CommandContext& context, const json::Value& args);
CommandAnswer change_player_name_command(CommandContext& context, const json::Value& args);
CommandAnswer set_lan_trust_command(CommandContext& context, const json::Value& args);

// Pack and launch commands.
CommandAnswer pack_install_plan_command(CommandContext& context, const json::Value& args);
CommandAnswer prepare_server_command(CommandContext& context, const json::Value& args);
CommandAnswer launch_game_command(CommandContext& context, const json::Value& args);
CommandAnswer launch_offline_game_command(CommandContext& context, const json::Value& args);
CommandAnswer launch_lan_game_command(CommandContext& context, const json::Value& args);

// Diagnostics commands.
CommandAnswer launch_issue_command(CommandContext& context, const json::Value& args);
CommandAnswer support_snapshot_command(CommandContext& context, const json::Value& args);
CommandAnswer last_local_world_command(CommandContext& context, const json::Value& args);

// Launcher update commands.
CommandAnswer check_launcher_update_command(CommandContext& context, const json::Value& args);
CommandAnswer install_launcher_update_command(CommandContext& context, const json::Value& args);

// Helpers shared by the command files.
inline CommandAnswer refuse(std::string_view sentence) { return std::unexpected(std::string(sentence)); }
// A core failure: the page gets the player's sentence, the standard error its cause.
inline CommandAnswer refuse(core::CoreError error) { return std::unexpected(failure_sentence(std::move(error))); }
inline CommandAnswer null_answer() { return std::string("null"); }
// The operation lock, taken without waiting: held until the guard is dropped, or `busy` when
// another operation holds it.
inline std::expected<std::unique_lock<std::mutex>, std::string> take_operation_lock(AppState& state,
                                                                                    std::string_view busy) {
  auto guard = state.operation_lock.try_take();
  if (!guard) return std::unexpected(std::string(busy));
  return std::move(*guard);
}
// Propagates an argument error: `TRY_ARG(x, args.text("k"))`.
#define HALV_TRY_ARG(name, expr)                                         \
  auto name##_result = (expr);                                          \
  if (!name##_result) return std::unexpected(std::move(name##_result.error())); \
  [[maybe_unused]] auto name = std::move(*name##_result)
// Takes the operation lock for the rest of the scope, or answers the busy sentence.
#define HALV_TAKE_OPERATION_LOCK(state, busy) HALV_TRY_ARG(operation_guard, take_operation_lock(state, busy))

}  // namespace halvenrod::app
