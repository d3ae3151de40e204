/*
 * Asks the account service whether the player may change the name, and carries out the change.
 * Both commands renew the session first, then go through `name_request`, which validates its
 * inputs, sends the bearer token and turns any status outside 2xx into a player sentence. A rename
 * goes on to compare the returned profile with the session's, and only then updates the shared
 * session and the saved one. Once the service has accepted a name, later failures here do not undo
 * it there.
 */
#include "core/profile/name_change.hpp"

#include "common/crypto/uuid.hpp"
#include "common/json/fields.hpp"
#include "core/account/account_service.hpp"
#include "core/auth/auth_client.hpp"
#include "core/config/config_checks.hpp"
#include "core/credentials/credential_entries.hpp"

namespace halvenrod::core {
namespace {

struct NameStatus {
  bool allowed = false;
};

constexpr auto kNameStatusTable = json::table<NameStatus>(
    "Status", {.unknown = json::UnknownKeys::Deny, .array_form = false}, json::field<&NameStatus::allowed>("allowed"));

// Explicit ranges keep the test independent of the locale. The bytes of non-Latin UTF-8 letters
// lie outside all of them and are refused.
bool ascii_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The shared exchange: config, session, address, bearer, status table, answer limit.
CoreResult<std::string> name_request(const LauncherConfig& config, const Session& session,
                                     std::optional<std::string_view> name) {
  if (auto valid = validate_launcher_config(config); !valid) return std::unexpected(std::move(valid.error()));
  if (auto valid = validate_session(session); !valid) return std::unexpected(std::move(valid.error()));
  auto address = config.auth_base_url.join("launcher/profile/name");
  if (!address) return std::unexpected(CoreError::invalid(kBadAccountServiceUrl));
  if (auto https = require_https(*address); !https) return std::unexpected(std::move(https.error()));
  // The request holds a pointer to `address`, which must therefore outlive the exchange; the error
  // detail below reads it as well.
  ServiceRequest request{.url = &*address, .bearer = session.access_token, .too_large = kAccountAnswerTooLarge};
  // The body is the only difference between the two requests built here: without a name it stays
  // unset and the call is a status query.
  if (name) {
    const json::Value body = json::Value::object({{"name", json::Value::from_string(*name)}});
    request.body = sorted_json(body);
  }
  auto answer = service_exchange(request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(CoreError::invalid(name_status_sentence(answer->status))
                               .with_detail("HTTP " + std::to_string(answer->status) + " from " + address->href()));
  }
  return std::move(answer->body);
}

}  // namespace

bool is_allowed_player_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (char c : name)
    if (!ascii_name_byte(c)) return false;
  // The length check above makes these three indexes valid. "Dc_bob" is refused, while "dcbob"
  // passes because its third character is not an underscore.
  return !(lower(name[0]) == 'd' && lower(name[1]) == 'c' && name[2] == '_');
}

std::string_view name_status_sentence(int status) {
  switch (status) {
    case 400:
    case 409: return kNameUnavailable;
    case 401:
    case 403: return kNameSignInExpired;
    case 404:
    case 503: return kNameChangeOff;
    case 429: return kNameChangeTooOften;
    // Everything else, such as 500, leaves the outcome unknown, so the player is told to check the
    // profile before trying again.
    default: return kNameChangeUnconfirmed;
  }
}

CoreResult<bool> request_name_status(const LauncherConfig& config, const Session& session) {
  auto bytes = name_request(config, session, std::nullopt);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto status = json::read_document(*bytes, kNameStatusTable);
  if (!status) return std::unexpected(CoreError::json(status.error().text()));
  return status->allowed;
}

CoreResult<Profile> request_name_change(const LauncherConfig& config, const Session& session, std::string_view name) {
  auto bytes = name_request(config, session, name);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto profile = json::read_document<Profile>(*bytes, deserialize_profile_slice);
  if (!profile) return std::unexpected(CoreError::json(profile.error().text()));
  return std::move(*profile);
}

std::expected<void, std::string> check_name_change_profile(const Profile& session_profile, const Profile& returned,
                                                           std::string_view requested) {
  auto mine = crypto::Uuid::parse(session_profile.id);
  auto theirs = crypto::Uuid::parse(returned.id);
  // Both ids must parse before they are dereferenced, and two equal but malformed ids still fail.
  // The name comparison is case-sensitive: asking for "Alex" and getting "alex" is an error.
  if (!mine || !theirs || *mine != *theirs || returned.name != requested) {
    return std::unexpected(std::string(kNameProfileChanged));
  }
  return {};
}

std::expected<bool, std::string> name_change_status(const AccountContext& context) {
  auto session = refresh_session(context);
  if (!session) return std::unexpected(std::move(session.error()));
  auto allowed = request_name_status(context.config, *session);
  if (!allowed) return std::unexpected(user_message(std::move(allowed.error())));
  return *allowed;
}

std::expected<Profile, std::string> change_player_name(const AccountContext& context, std::string_view name) {
  auto session = refresh_session(context);
  if (!session) return std::unexpected(std::move(session.error()));
  // The name is checked after the renewal, so an expired sign-in is reported ahead of a bad name,
  // and a bad name never reaches the service.
  if (!is_allowed_player_name(name)) return std::unexpected(std::string(kBadNameFormat));
  auto returned = request_name_change(context.config, *session, name);
  if (!returned) return std::unexpected(user_message(std::move(returned.error())));
  // Must come before the session is touched: a profile with another id or name leaves both the
  // shared and the saved session as they were.
  if (auto same = check_name_change_profile(session->selected_profile, *returned, name); !same) return std::unexpected(same.error());
  // The order is local copy, shared session, then disk. If saving fails, the running launcher
  // already holds the new name and the caller gets an error saying that only the server change
  // went through. The profile is copied here because `returned` is moved out at the end.
  session->selected_profile = *returned;
  *context.session.lock() = *session;
  if (auto saved = save_session(context.store, context.auth_base_text(), *session); !saved) {
    return std::unexpected(std::string(kNameSavedOnlyOnServer));
  }
  return std::move(*returned);
}

}  // namespace halvenrod::core
