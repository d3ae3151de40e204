// The LAN trust command: arguments, the operation lock, the availability guards, then
// enrolment or revocation with a renewed session.

#include "commands/commands.hpp"
#include "dispatch/command_args.hpp"
#include "commands/guard_texts.hpp"
#include "core/lan_auth/lan_trust.hpp"

namespace halvenrod::app {

CommandAnswer set_lan_trust_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("set_lan_trust", args);
  HALV_TRY_ARG(enabled, a.boolean("enabled"));
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  if (state.verification || state.game_running->load() || state.account_flow.lock()->has_value()) {
    return refuse(kLanTrustUnavailable);
  }
  if (!state.config.lan) return refuse(kLanNotConfigured);
  const core::AccountContext account{state.config, state.session, context.services->credential_store()};
  auto status = core::configure_lan_trust(account, *state.config.lan, state.data_dir, enabled);
  if (!status) return std::unexpected(std::move(status.error()));
  return core::serialize_lan_status(*status);
}

}  // namespace halvenrod::app
