/*
 * Runs a browser sign-in through the single slot of FlowState. Begin asks the service for a flow,
 * opens its address in the browser and fills the slot; poll exchanges the flow for a result, and
 * cancel empties the slot. Each of them holds the flow lock through its requests, so they run one
 * after another. A poll that succeeds with a session empties the slot first, then writes the
 * credential store and the session cache.
 */
#include "core/auth/account_flow.hpp"

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "common/crypto/random.hpp"
#include "common/crypto/uuid.hpp"
#include "common/json/fields.hpp"
#include "common/url/form_urlencoded.hpp"
#include "core/account/account_service.hpp"
#include "core/auth/auth_client.hpp"
#include "core/auth/sign_in.hpp"
#include "core/config/config_checks.hpp"
#include "core/credentials/credential_entries.hpp"

namespace halvenrod::core {
namespace {

struct StartedFlow {
  std::string id;
  std::string authorization_url;
  std::uint64_t expires_in = 0;
};

// An unknown key makes the whole answer unreadable, so a new field in the service's answer needs a
// change here first.
constexpr auto kStartedFlowTable = json::table<StartedFlow>(
    "StartedFlow", {.unknown = json::UnknownKeys::Deny},
    json::field<&StartedFlow::id>("id"),
    json::field<&StartedFlow::authorization_url>("authorizationUrl"),
    json::field<&StartedFlow::expires_in>("expiresIn"));

struct Exchange {
  std::string status;
  std::optional<Session> session;
};

// Only the shape of the session is read here; poll_account_flow checks its contents with
// validate_session before using it.
constexpr auto kExchangeTable = json::table<Exchange>(
    "Exchange", {.unknown = json::UnknownKeys::Deny},
    json::field<&Exchange::status>("status"),
    json::field<&Exchange::session, json::OptionalOf<Session, json::Via<deserialize_session_slice>>>(
        "session", json::Presence::Optional));

// Accepts 43 characters of the URL-safe base64 alphabet, the length that 32 bytes take without
// padding: 256 bits at 6 bits each need 43 characters. It serves both the flow id and the "key"
// parameter.
bool is_key43(std::string_view text) {
  if (text.size() != 43) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

bool find_flow_param(const Pairs& pairs, std::string_view flow_id) {
  for (const auto& [name, value] : pairs)
    if (name == "flow" && value == flow_id) return true;
  return false;
}

bool find_key_param(const Pairs& pairs) {
  for (const auto& [name, value] : pairs)
    if (name == "key" && is_key43(value)) return true;
  return false;
}

std::string sentence(CoreError error) { return user_message(std::move(error)); }

// Ends a flow that a poll failed: out of the state, told to the service, dropped.
std::string end_failed_flow(const LauncherConfig& config, std::optional<AccountFlow>& slot, CoreError failure) {
  // Moving out of an optional leaves it engaged with a hollow value, so the reset is what makes
  // the slot read as empty. References into the slot are dead from here on.
  std::optional<AccountFlow> taken = std::move(slot);
  slot.reset();
  (void)post_flow_cancel(config, *taken);
  taken.reset();
  // The player hears why the poll failed; the outcome of the cancellation does not change that
  // sentence.
  return sentence(std::move(failure));
}

}  // namespace

std::string_view flow_path_word(AccountFlowKind kind) { return kind == AccountFlowKind::Discord ? "discord" : "reserve"; }

// An enrolment belongs to the reserve provider: Enrol with Reserve compares false with false and
// matches, while Enrol with Discord compares false with true and does not.
bool flow_matches(AccountFlowKind kind, FlowProvider provider) {
  return (kind == AccountFlowKind::Discord) == (provider == FlowProvider::Discord);
}

CoreResult<url::Url> check_authorization_url(const LauncherConfig& config, std::string_view text,
                                             std::string_view flow_id, AccountFlowKind kind) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(CoreError::invalid(kBadSignInAddress));
  // The HTTPS rule without its fragment clause: the start page may carry a fragment, which
  // the browser keeps.
  if (parsed->scheme() != "https" || parsed->has_credentials()) {
    return std::unexpected(CoreError::invalid(kHttpsRequiredMessage));
  }
  // The expected address is built from the launcher's own configuration, so the service's answer
  // cannot choose the host or the path.
  auto expected = account_service_url(config, "launcher/" + std::string(flow_path_word(kind)) + "/start");
  if (!expected) return std::unexpected(CoreError::invalid(std::move(expected.error())));
  // An address without a query gives no pairs and is refused below.
  const Pairs pairs = url::parse_form_urlencoded(parsed->query().value_or(""));
  // With exactly two pairs, finding both parameters means one of each. "flow" given twice has the
  // right count but no "key", so it fails.
  const bool ok = parsed->same_origin(*expected) && parsed->pathname() == expected->pathname() && pairs.size() == 2 &&
                  find_flow_param(pairs, flow_id) && find_key_param(pairs);
  if (!ok) return std::unexpected(CoreError::invalid(kUnconfirmedSignInAddress));
  return std::move(*parsed);
}

CoreResult<void> post_flow_cancel(const LauncherConfig& config, const AccountFlow& flow) {
  const json::Value body = json::Value::object(
      {{"id", json::Value::from_string(flow.flow_id)}, {"verifier", json::Value::from_string(flow.verifier)}});
  auto answer = account_request<json::Value>(config, "launcher/" + std::string(flow_path_word(flow.kind)) + "/cancel",
                                             body, std::nullopt, read_any_json);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

std::expected<void, std::string> begin_account_flow(const AccountContext& context, FlowState& flows,
                                                    const LinkOpener& open_link, AccountFlowKind kind) {
  std::optional<Session> renewed;
  if (kind == AccountFlowKind::Enrol) {
    // The refresh takes and releases the cache lock by itself, before the flow lock is taken
    // below. Its new access token authorises the enrolment request.
    auto session = refresh_session(context);
    if (!session) return std::unexpected(std::move(session.error()));
    renewed = std::move(*session);
  } else if (context.session.lock()->has_value()) {
    return std::unexpected(std::string(kSignOutFirst));
  }

  // The cache lock is free again at this point on both branches. Holding it here would reverse the
  // order used by poll_account_flow, which takes the cache while it holds the flow state, and the
  // two could deadlock.
  auto state = flows.lock();
  if (state->has_value()) {
    // A new start replaces the running flow, which the service hears about first.
    std::optional<AccountFlow> old = std::move(*state);
    // The moved-from optional stays engaged until this reset. The old flow itself dies at the end
    // of the block, which stops its listener before a new one starts.
    state->reset();
    (void)post_flow_cancel(context.config, *old);
  }

  // 32 random bytes become a 43-character verifier, the shortest length PKCE allows.
  const std::string verifier = crypto::base64_encode_url_unpadded(crypto::random_bytes(32));
  const std::string client_token = crypto::Uuid::random_v4().to_string();
  // The listener must run before the request, because its address goes into the body as
  // "returnUri". Every early return below destroys it.
  auto listener = start_loopback_listener(flows.listener_limits);
  if (!listener) return std::unexpected(sentence(std::move(listener.error())));

  // The hash is taken over the verifier's text, not over the 32 raw bytes, as S256 requires. Only
  // the challenge is sent now; the verifier follows in the exchange.
  const auto challenge = crypto::sha256(std::string_view(verifier));
  std::vector<json::Member> members = {
      {"challenge", json::Value::from_string(crypto::base64_encode_url_unpadded(crypto::ByteView(challenge)))},
      {"clientToken", json::Value::from_string(client_token)},
      {"returnUri", json::Value::from_string(listener->redirect_url())},
      {"version", json::Value::from_u64(2)}};
  if (kind == AccountFlowKind::Enrol) members.emplace_back("purpose", json::Value::from_string("enroll"));
  std::optional<std::string_view> bearer;
  // This is a view into the renewed session, which must outlive the request.
  if (renewed) bearer = renewed->access_token;
  auto started = account_request<StartedFlow>(
      context.config, "launcher/" + std::string(flow_path_word(kind)) + "/flows", json::Value::object(std::move(members)),
      bearer, [](json::Reader& r) { return json::read(r, kStartedFlowTable); });
  if (!started) return std::unexpected(sentence(std::move(started.error())));
  // A lifetime of 0 or of 181 seconds is refused, so an accepted flow expires within three
  // minutes.
  if (!is_key43(started->id) || started->expires_in < 1 || started->expires_in > 180) {
    return std::unexpected(std::string(kBadSignInParameters));
  }
  // The address is checked before the browser is asked to open it.
  auto address = check_authorization_url(context.config, started->authorization_url, started->id, kind);
  if (!address) return std::unexpected(sentence(std::move(address.error())));

  // The flow stays local until the browser has opened, so a failure leaves the slot empty and the
  // listener stops with the local object.
  AccountFlow flow{started->id,
                   verifier,
                   client_token,
                   std::move(*address),
                   std::move(*listener),
                   flows.now() + std::chrono::seconds(started->expires_in),
                   kind};
  if (!open_link(flow.authorization_url.href())) {
    (void)post_flow_cancel(context.config, flow);
    return std::unexpected(std::string(kBrowserDidNotOpen));
  }
  *state = std::move(flow);
  return {};
}

std::expected<FlowPollOutcome, std::string> poll_account_flow(const AccountContext& context, FlowState& flows,
                                                              FlowProvider provider) {
  auto state = flows.lock();
  // A poll for the other provider is refused without touching the running flow.
  if (!state->has_value() || !flow_matches((*state)->kind, provider)) {
    return std::unexpected(std::string(kStartConfirmationAgain));
  }
  // This refers into the slot, so it must not be used after end_failed_flow or a reset. Each of
  // those calls is followed by a return or by code that no longer reads it.
  AccountFlow& flow = **state;
  // The deadline itself already counts as expired: with a lifetime of 120 seconds, a poll at 119
  // is sent and one at 120 ends the flow.
  if (flows.now() >= flow.deadline) {
    return std::unexpected(end_failed_flow(context.config, *state, CoreError::invalid(kSignInExpired)));
  }
  std::vector<json::Member> members = {{"id", json::Value::from_string(flow.flow_id)},
                                       {"verifier", json::Value::from_string(flow.verifier)}};
  // Until the browser has come back to the listener there is no code, and the poll goes out with
  // the id and verifier alone.
  if (auto code = flow.listener.code()) members.emplace_back("handoff", json::Value::from_string(std::move(*code)));
  auto exchanged = account_request<Exchange>(
      context.config, "launcher/" + std::string(flow_path_word(flow.kind)) + "/exchange",
      json::Value::object(std::move(members)), std::nullopt,
      [](json::Reader& r) { return json::read(r, kExchangeTable); });
  // Any failed exchange ends the flow, a network failure included, so the player has to start
  // again.
  if (!exchanged) return std::unexpected(end_failed_flow(context.config, *state, std::move(exchanged.error())));

  const bool enrol = flow.kind == AccountFlowKind::Enrol;
  // Only "pending" without a session keeps the flow for another poll. "ready" must come without a
  // session for an enrolment and with one for a sign-in; every other mix, such as "pending" with a
  // session, ends the flow.
  if (exchanged->status == "pending" && !exchanged->session) return FlowPollOutcome{};
  if (exchanged->status == "ready" && !exchanged->session && enrol) {
    state->reset();
    return FlowPollOutcome{FlowPollOutcome::Kind::Enrolled, {}};
  }
  if (exchanged->status != "ready" || !exchanged->session || enrol) {
    return std::unexpected(end_failed_flow(context.config, *state, CoreError::invalid(kConfirmationUnfinished)));
  }
  Session session = std::move(*exchanged->session);
  if (auto valid = validate_session(session); !valid) {
    return std::unexpected(end_failed_flow(context.config, *state, std::move(valid.error())));
  }
  // The session must carry the token made in begin_account_flow, or it belongs to another sign-in.
  // This is the last use of the flow before the reset destroys it.
  if (session.client_token != flow.client_token) {
    return std::unexpected(end_failed_flow(context.config, *state, CoreError::invalid(kForeignSignIn)));
  }
  // Accepted: the service closed the flow itself, so no cancellation is sent.
  state->reset();

  // The cache stays locked from this check through the store write, so no other sign-in can slip
  // in between.
  auto cache = context.session.lock();
  // The session already in the cache wins, and the one just received is revoked.
  if (cache->has_value()) {
    (void)invalidate_session(context.config, session);
    return std::unexpected(std::string(kAccountChangedMeanwhile));
  }
  // The store comes before the cache: if saving fails, the cache is still empty and the new
  // session is revoked rather than left alive.
  if (auto saved = save_session(context.store, context.auth_base_text(), session); !saved) {
    (void)invalidate_session(context.config, session);
    return std::unexpected(std::move(saved.error()));
  }
  *cache = session;
  return FlowPollOutcome{FlowPollOutcome::Kind::Authenticated, session.selected_profile};
}

std::expected<void, std::string> cancel_account_flow(const LauncherConfig& config, FlowState& flows,
                                                     FlowProvider provider) {
  auto state = flows.lock();
  if (!state->has_value() || !flow_matches((*state)->kind, provider)) return {};
  // The slot is emptied before the request, so the flow is gone locally even if the service cannot
  // be told. A repeated cancel then finds nothing and succeeds.
  std::optional<AccountFlow> taken = std::move(*state);
  state->reset();
  auto cancelled = post_flow_cancel(config, *taken);
  taken.reset();
  if (!cancelled) return std::unexpected(sentence(std::move(cancelled.error())));
  return {};
}

}  // namespace halvenrod::core
