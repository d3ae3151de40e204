// Player name and skin commands: arguments, the operation lock, the game-running refusal,
// then the service call with a renewed session.

#include "commands/commands.hpp"
#include "dispatch/command_args.hpp"
#include "commands/guard_texts.hpp"
#include "core/profile/name_change.hpp"
#include "core/profile/skin.hpp"

namespace halvenrod::app {
namespace {

// Bundles what the account calls in this file need. The commands build it only after the lock and
// the game check have passed.
core::AccountContext account_context(CommandContext& context) {
  return core::AccountContext{context.state->config, context.state->session, context.services->credential_store()};
}

// Common end of the three skin commands: an error passes through unchanged, a view becomes JSON.
CommandAnswer skin_answer(std::expected<core::SkinView, std::string> view) {
  if (!view) return std::unexpected(std::move(view.error()));
  return core::serialize_skin_view(*view);
}

}  // namespace

// The lock comes before the game check on purpose: launch_game needs the same lock, so it cannot
// start a game between the check and the service call. When both would refuse, the player sees
// kBusyOperation.
CommandAnswer get_skin_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  if (state.game_running->load()) return refuse(kGameRunningSkin);
  return skin_answer(core::run_skin_command(account_context(context), core::SkinAction::Get));
}

// Arguments are read before the lock, so a malformed call gets its argument error even while
// another operation runs. Only their presence and string type are checked here; the content of
// image and variant is left to the core.
CommandAnswer upload_skin_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("upload_skin", args);
  HALV_TRY_ARG(image, a.text("image"));
  HALV_TRY_ARG(variant, a.text("variant"));
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  if (state.game_running->load()) return refuse(kGameRunningSkin);
  return skin_answer(core::run_skin_upload(account_context(context), image, variant));
}

CommandAnswer reset_skin_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  if (state.game_running->load()) return refuse(kGameRunningSkin);
  return skin_answer(core::run_skin_command(account_context(context), core::SkinAction::Reset));
}

// Has three outcomes: an error when the status could not be obtained, otherwise a successful
// answer holding true or false. Not being allowed is therefore not a failed command.
CommandAnswer name_change_status_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  if (state.game_running->load()) return refuse(kGameRunningName);
  auto allowed = core::name_change_status(account_context(context));
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  return std::string(*allowed ? R"({"allowed":true})" : R"({"allowed":false})");
}

CommandAnswer change_player_name_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("change_player_name", args);
  HALV_TRY_ARG(name, a.text("name"));
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  // Same sentence as the status query above, so the page gets one reason for both name commands.
  if (state.game_running->load()) return refuse(kGameRunningName);
  // Any string reaches this call, an empty one included; judging the name is up to the core.
  auto profile = core::change_player_name(account_context(context), name);
  if (!profile) return std::unexpected(std::move(profile.error()));
  std::string out;
  core::serialize_profile(*profile, out);
  return out;
}

}  // namespace halvenrod::app
