// Account, skin, player-name and LAN-trust commands. Their services arrive with later work;
// the guards are already the real ones, so the page sees the same refusals in the same order.

#include "commands/commands.hpp"
#include "command_args.hpp"
#include "commands/guard_texts.hpp"
#include "core/credentials/auth_service_url.hpp"

namespace halvenrod::app {
namespace {

// The arguments, lock A, then the game-running refusal, then the body.
CommandAnswer locked_account_command(CommandContext& context, std::expected<void, std::string> arguments,
                                     std::string_view game_running_text) {
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  if (state.game_running->load()) return refuse(game_running_text);
  return refuse(kNotAvailableYet);
}

CommandAnswer locked_account_command(CommandContext& context, std::string_view game_running_text) {
  return locked_account_command(context, {}, game_running_text);
}

CommandAnswer cancel_flow(CommandContext& context) {
  auto flow = context.state->account_flow.lock();
  flow->reset();
  return null_answer();
}

}  // namespace

CommandAnswer login_command(CommandContext& context, const json::Value& args) {
  return locked_account_command(context, CommandArgs("login", args).require_texts({"username", "password"}),
                                kGameRunningAccount);
}

CommandAnswer register_account_command(CommandContext& context, const json::Value& args) {
  return locked_account_command(
      context, CommandArgs("register_account", args).require_texts({"username", "password", "confirmation"}),
      kGameRunningAccount);
}

CommandAnswer renew_account_command(CommandContext& context, const json::Value&) {
  return locked_account_command(context, kGameRunningRenew);
}

CommandAnswer logout_command(CommandContext& context, const json::Value&) {
  return locked_account_command(context, kGameRunningLogout);
}

CommandAnswer auth_capabilities_command(CommandContext&, const json::Value&) { return refuse(kNotAvailableYet); }

CommandAnswer open_registration_command(CommandContext& context, const json::Value&) {
  auto address = core::auth_service_url(context.state->config, "web/registration");
  if (!address) return refuse(core::user_message(std::move(address.error())));
  if (!context.services->open_url(address->href())) return refuse(kBrowserFailed);
  return null_answer();
}

CommandAnswer begin_discord_login_command(CommandContext& context, const json::Value&) {
  return locked_account_command(context, kGameRunningAccount);
}

CommandAnswer poll_discord_login_command(CommandContext& context, const json::Value&) {
  return locked_account_command(context, kGameRunningAccount);
}

CommandAnswer cancel_discord_login_command(CommandContext& context, const json::Value&) { return cancel_flow(context); }

CommandAnswer begin_reserve_flow_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("begin_reserve_flow", args);
  HALV_TRY_ARG(enroll, a.boolean("enroll"));
  return locked_account_command(context, kGameRunningAccount);
}

CommandAnswer poll_reserve_flow_command(CommandContext& context, const json::Value&) {
  return locked_account_command(context, kGameRunningAccount);
}

CommandAnswer cancel_reserve_flow_command(CommandContext& context, const json::Value&) { return cancel_flow(context); }

CommandAnswer get_skin_command(CommandContext& context, const json::Value&) {
  return locked_account_command(context, kGameRunningSkin);
}

CommandAnswer upload_skin_command(CommandContext& context, const json::Value& args) {
  return locked_account_command(context, CommandArgs("upload_skin", args).require_texts({"image", "variant"}),
                                kGameRunningSkin);
}

CommandAnswer reset_skin_command(CommandContext& context, const json::Value&) {
  return locked_account_command(context, kGameRunningSkin);
}

CommandAnswer name_change_status_command(CommandContext& context, const json::Value&) {
  return locked_account_command(context, kGameRunningName);
}

CommandAnswer change_player_name_command(CommandContext& context, const json::Value& args) {
  return locked_account_command(context, CommandArgs("change_player_name", args).require_texts({"name"}),
                                kGameRunningName);
}

CommandAnswer set_lan_trust_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("set_lan_trust", args);
  HALV_TRY_ARG(enabled, a.boolean("enabled"));
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  if (!state.config.lan) return refuse(kLanNotConfigured);
  if (state.game_running->load() || state.verification) return refuse(kLanTrustUnavailable);
  return refuse(kNotAvailableYet);
}

}  // namespace halvenrod::app
