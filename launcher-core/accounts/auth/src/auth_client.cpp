/*
 * Sends session requests to the account service and turns their failures into CoreError values or
 * player sentences. One shared request path builds the address, sends sorted JSON and yields a
 * Session that has been parsed and validated. Refresh runs on that path while holding the cache
 * lock, then writes the store before the cache, so a failed step leaves the cached session as it
 * was.
 */
#include "core/auth/auth_client.hpp"

#include "common/json/record.hpp"
#include "core/account/account_service.hpp"
#include "core/auth/auth_service_url.hpp"
#include "core/credentials/credential_entries.hpp"

namespace halvenrod::core {
namespace {

constexpr std::string_view kRefreshPath = "auth/refresh";

// Order matters: a 401 on refresh means an expired session, while the same 401 on sign-in falls
// through to kSignInNotConfirmed. 429 and 5xx read the same on both paths; a 404 gives
// kRefreshRefused on refresh.
CoreError failed_status(std::string_view path, int status) {
  const bool refresh = path == kRefreshPath;
  if (refresh && (status == 401 || status == 403)) return CoreError::session_expired();
  if (status == 429) return CoreError::invalid(kTooManySignInAttempts);
  if (status >= 500 && status <= 599) return CoreError::invalid(kHalvIdUnavailable);
  if (refresh) return CoreError::invalid(kRefreshRefused);
  return CoreError::invalid(kSignInNotConfirmed);
}

json::Value profile_value(const Profile& profile) {
  return json::Value::object({{"id", json::Value::from_string(profile.id)},
                              {"name", json::Value::from_string(profile.name)}});
}

}  // namespace

CoreResult<Session> auth_request(const LauncherConfig& config, std::string_view path, const json::Value& body) {
  auto address = auth_service_url(config, path);
  if (!address) return std::unexpected(std::move(address.error()));
  // The request points into the local address, so address must stay alive until the exchange
  // returns.
  auto answer = service_exchange(ServiceRequest{.url = &*address, .body = sorted_json(body), .too_large = kBadAuthAnswer});
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(failed_status(path, answer->status)
                               .with_detail("HTTP " + std::to_string(answer->status) + " from " + address->href()));
  }
  auto session = json::read_document<Session>(answer->body, [](json::Reader& r) { return deserialize_session_slice(r); });
  if (!session) return std::unexpected(CoreError::json(session.error().text()));
  // Parsing checks the JSON shape, this checks the values, so callers receive a session that
  // passed both.
  if (auto valid = validate_session(*session); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*session);
}

// Success is decided by a 2xx status alone, and the body is left unread. The cache and the store
// are the caller's business.
CoreResult<void> invalidate_session(const LauncherConfig& config, const Session& session) {
  auto address = auth_service_url(config, "auth/invalidate");
  if (!address) return std::unexpected(std::move(address.error()));
  const json::Value body = json::Value::object({{"accessToken", json::Value::from_string(session.access_token)},
                                                {"clientToken", json::Value::from_string(session.client_token)}});
  auto answer = service_exchange(
      ServiceRequest{.url = &*address, .body = sorted_json(body), .read_body = false, .too_large = kBadAuthAnswer});
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(CoreError::invalid(kRevocationNotConfirmed)
                               .with_detail("HTTP " + std::to_string(answer->status) + " from " + address->href()));
  }
  return {};
}

std::string_view session_issue_code(SessionIssue issue) {
  switch (issue) {
    case SessionIssue::AccountRequired: return "account_required";
    case SessionIssue::SessionExpired: return "session_expired";
    case SessionIssue::AccountUnavailable: return "account_unavailable";
  }
  // Reached by a value outside the enumerators; without a default label, compilers can warn when a
  // new enumerator has no case.
  return "account_unavailable";
}

std::expected<Session, std::string> refresh_session(const AccountContext& context, const SessionIssueRecorder& record) {
  auto note = [&](SessionIssue issue) {
    if (record) record(issue);
  };
  auto cache = context.session.lock();
  if (!cache->has_value()) {
    note(SessionIssue::AccountRequired);
    return std::unexpected(std::string(kSignInRequired));
  }
  // A reference into the cache: valid while the lock is held and until the cache is assigned
  // below.
  const Session& current = **cache;
  const json::Value body = json::Value::object({{"accessToken", json::Value::from_string(current.access_token)},
                                                {"clientToken", json::Value::from_string(current.client_token)},
                                                {"selectedProfile", profile_value(current.selected_profile)}});
  auto renewed = auth_request(context.config, kRefreshPath, body);
  // A refresh may change the access token or the profile name, but a different profile id or
  // client token turns the answer into a failure before anything is saved.
  if (renewed && (renewed->selected_profile.id != current.selected_profile.id ||
                  renewed->client_token != current.client_token)) {
    renewed = std::unexpected(CoreError::invalid(kAccountChangedOnRefresh));
  }
  if (!renewed) {
    note(renewed.error().kind == CoreErrorKind::SessionExpired ? SessionIssue::SessionExpired
                                                                : SessionIssue::AccountUnavailable);
    // Passing a recorder also selects the launch wording for a network failure.
    if (renewed.error().kind == CoreErrorKind::Network)
      return std::unexpected(std::string(record ? kLaunchRefreshNetworkFailed : kRefreshNetworkFailed));
    return std::unexpected(user_message(std::move(renewed.error())));
  }
  if (auto saved = save_session(context.store, context.auth_base_text(), *renewed); !saved) {
    note(SessionIssue::AccountUnavailable);
    return std::unexpected(std::move(saved.error()));
  }
  *cache = *renewed;
  return std::move(*renewed);
}

}  // namespace halvenrod::core
