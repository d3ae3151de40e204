// Account commands.

#include "commands/commands.hpp"
#include "dispatch/command_args.hpp"
#include "commands/guard_texts.hpp"
#include "core/account/account_service.hpp"
#include "core/account/registration.hpp"
#include "core/auth/account_flow.hpp"
#include "core/auth/auth_client.hpp"
#include "core/auth/auth_service_url.hpp"
#include "core/auth/sign_in.hpp"
#include "core/config/config_checks.hpp"

namespace halvenrod::app {
namespace {

// Answers the page's account requests: password sign-in, registration, renewal, sign-out, and the
// Discord and reserve flows. Commands that act on the account check their arguments, take the
// operation lock, refuse while the game runs, and only then call core and turn its result into
// JSON. A flow spans several commands that share state.account_flow: one begins it, polls repeat
// while it is pending, and a cancel may end it. Cancelling is the exception to the guards, since
// it waits for the lock and ignores a running game. Asking for the service's capabilities and
// opening the registration page take no lock.
core::AccountContext account_context(CommandContext& context) {
  return core::AccountContext{context.state->config, context.state->session, context.services->credential_store()};
}

// The text is itself the command's JSON answer, so callers return it unchanged.
CommandAnswer profile_answer(const core::Profile& profile) {
  std::string out;
  core::serialize_profile(profile, out);
  return out;
}

// Shared by both providers; kind alone tells core which flow to start. Success answers null,
// because the outcome comes only through later polls.
CommandAnswer begin_flow(CommandContext& context, core::AccountFlowKind kind) {
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  // Checked under the operation lock, which the macro above keeps until this function returns.
  if (state.game_running->load()) return refuse(kGameRunningAccount);
  AppServices* services = context.services;
  // Captures the services pointer by value, so the opener does not depend on this function's local
  // variables.
  const core::LinkOpener opener = [services](std::string_view url) { return services->open_url(url); };
  auto started = core::begin_account_flow(account_context(context), state.account_flow, opener, kind);
  if (!started) return std::unexpected(std::move(started.error()));
  return null_answer();
}

// Returns the raw outcome instead of an answer, since each provider words its outcomes
// differently. The guard is dropped on return, so callers build their JSON without holding the
// operation lock. A busy lock or a running game comes back as the error sentence, just like a
// failure from core.
std::expected<core::FlowPollOutcome, std::string> poll_flow(CommandContext& context, core::FlowProvider provider) {
  AppState& state = *context.state;
  auto guard = take_operation_lock(state, kBusyOperation);
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (state.game_running->load()) return std::unexpected(std::string(kGameRunningAccount));
  return core::poll_account_flow(account_context(context), state.account_flow, provider);
}

// Waits for the operation lock: a cancel queues behind a running poll or start.
CommandAnswer cancel_flow(CommandContext& context, core::FlowProvider provider) {
  // There is no game check here, unlike in begin and poll: a pending flow can still be cancelled
  // while the game runs.
  AppState& state = *context.state;
  auto guard = state.operation_lock.take();
  auto cancelled = core::cancel_account_flow(state.config, state.account_flow, provider);
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  return null_answer();
}

}  // namespace

CommandAnswer login_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("login", args);
  // Arguments come before the guards, so a malformed call gets its argument error even while
  // another operation holds the lock.
  HALV_TRY_ARG(username, a.text("username"));
  HALV_TRY_ARG(password, a.text("password"));
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  if (state.game_running->load()) return refuse(kGameRunningAccount);
  auto profile = core::sign_in_with_password(account_context(context), username, password);
  if (!profile) return std::unexpected(std::move(profile.error()));
  return profile_answer(*profile);
}

// Core gets only the configuration and the typed values, neither the session nor the credential
// store. The answer therefore carries a profile, but this command does not itself fill the
// session.
CommandAnswer register_account_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("register_account", args);
  HALV_TRY_ARG(username, a.text("username"));
  HALV_TRY_ARG(password, a.text("password"));
  HALV_TRY_ARG(confirmation, a.text("confirmation"));
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  // The session guard is a temporary that ends with this condition, while the operation lock stays
  // held. No sign-in command of this file can therefore slip in between this check and the request
  // below.
  if (state.game_running->load()) return refuse(kGameRunningAccount);
  // Only a glance: the request itself must not hold up readers of the session.
  if (state.session.lock()->has_value()) return refuse(core::kSignOutFirst);
  auto profile = core::register_account(state.config, username, password, confirmation);
  if (!profile) return refuse(core::user_message(std::move(profile.error())));
  return profile_answer(*profile);
}

CommandAnswer renew_account_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  if (state.game_running->load()) return refuse(kGameRunningRenew);
  auto session = core::refresh_session(account_context(context));
  if (!session) return std::unexpected(std::move(session.error()));
  // Answers with the profile of the renewed session, in the same form as a sign-in.
  return profile_answer(session->selected_profile);
}

CommandAnswer logout_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  if (state.game_running->load()) return refuse(kGameRunningLogout);
  auto signed_out = core::sign_out(account_context(context));
  if (!signed_out) return std::unexpected(std::move(signed_out.error()));
  return null_answer();
}

// Takes neither the operation lock nor the game guard, so it can answer while a sign-in or another
// operation is under way.
CommandAnswer auth_capabilities_command(CommandContext& context, const json::Value&) {
  auto capabilities = core::fetch_capabilities(context.state->config);
  if (!capabilities) return refuse(core::user_message(std::move(capabilities.error())));
  return core::write_capabilities(*capabilities);
}

CommandAnswer open_registration_command(CommandContext& context, const json::Value&) {
  // The configuration is validated before an address is built from it, so an invalid one never
  // reaches the browser.
  if (auto valid = core::validate_launcher_config(context.state->config); !valid) {
    return refuse(core::user_message(std::move(valid.error())));
  }
  auto address = core::auth_service_url(context.state->config, "web/registration");
  if (!address) return refuse(std::move(address.error()));
  if (!context.services->open_url(address->href())) return refuse(kBrowserFailed);
  return null_answer();
}

CommandAnswer begin_discord_login_command(CommandContext& context, const json::Value&) {
  return begin_flow(context, core::AccountFlowKind::Discord);
}

CommandAnswer poll_discord_login_command(CommandContext& context, const json::Value&) {
  auto outcome = poll_flow(context, core::FlowProvider::Discord);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // The page tells the outcomes apart by the answer's shape: null means poll again, a profile
  // object means signed in.
  switch (outcome->kind) {
    case core::FlowPollOutcome::Kind::Pending: return null_answer();
    // Only an enrolment ends so, and this provider never matches one.
    case core::FlowPollOutcome::Kind::Enrolled: return refuse(core::kWrongConfirmationMode);
    case core::FlowPollOutcome::Kind::Authenticated: break;
  }
  return profile_answer(outcome->profile);
}

CommandAnswer cancel_discord_login_command(CommandContext& context, const json::Value&) {
  return cancel_flow(context, core::FlowProvider::Discord);
}

CommandAnswer begin_reserve_flow_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("begin_reserve_flow", args);
  HALV_TRY_ARG(enroll, a.boolean("enroll"));
  // For example, {"enroll":true} begins an Enrol flow and {"enroll":false} a Reserve one. Both are
  // then polled and cancelled under the one Reserve provider.
  return begin_flow(context, enroll ? core::AccountFlowKind::Enrol : core::AccountFlowKind::Reserve);
}

// Unlike the Discord poll, this one can end in two ways, so a finished flow answers an object with
// a status member. Pending is still a plain null.
CommandAnswer poll_reserve_flow_command(CommandContext& context, const json::Value&) {
  auto outcome = poll_flow(context, core::FlowProvider::Reserve);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  switch (outcome->kind) {
    case core::FlowPollOutcome::Kind::Pending: return null_answer();
    case core::FlowPollOutcome::Kind::Enrolled: return std::string(R"({"status":"enrolled"})");
    case core::FlowPollOutcome::Kind::Authenticated: break;
  }
  // The profile is written straight into the open object, which relies on serialize_profile
  // appending to out rather than replacing it. The result reads
  // {"status":"authenticated","profile":{...}}, and the brace added below closes the outer object.
  std::string out = R"({"status":"authenticated","profile":)";
  core::serialize_profile(outcome->profile, out);
  out += '}';
  return out;
}

CommandAnswer cancel_reserve_flow_command(CommandContext& context, const json::Value&) {
  return cancel_flow(context, core::FlowProvider::Reserve);
}

}  // namespace halvenrod::app
