/*
 * Signs a player in by password and out again, moving the cached session, the stored entry and the
 * service together. Sign-in writes the store before the cache, so a session that can't be kept is
 * not cached. Sign-out goes in the other direction: cache, store, then service, so a late failure
 * still leaves this process signed out.
 */
#include "core/auth/sign_in.hpp"

#include "common/crypto/uuid.hpp"
#include "core/auth/auth_client.hpp"
#include "core/config/config_checks.hpp"
#include "core/credentials/credential_entries.hpp"

namespace halvenrod::core {

std::expected<Profile, std::string> sign_in_with_password(const AccountContext& context, std::string_view username,
                                                          std::string_view password) {
  // Held across the request and the store write: nobody sees a half-finished sign-in.
  auto cache = context.session.lock();
  if (cache->has_value()) return std::unexpected(std::string(kSignOutFirst));
  const std::string client_token = crypto::Uuid::random_v4().to_string();
  // Checked before the input, so a bad service address is reported even when both fields are
  // empty.
  if (auto valid = validate_launcher_config(context.config); !valid) {
    return std::unexpected(user_message(std::move(valid.error())));
  }
  // Sizes count bytes: 50 two-byte Cyrillic letters make 100 and pass, 51 make 102 and fail.
  if (username.empty() || username.size() > 100 || password.empty() || password.size() > 1024) {
    return std::unexpected(std::string(kEnterAccountAndPassword));
  }
  const json::Value agent = json::Value::object(
      {{"name", json::Value::from_string("Minecraft")}, {"version", json::Value::from_u64(1)}});
  const json::Value body = json::Value::object({{"agent", agent},
                                                {"clientToken", json::Value::from_string(client_token)},
                                                {"password", json::Value::from_string(std::string(password))},
                                                {"username", json::Value::from_string(std::string(username))}});
  auto session = auth_request(context.config, "auth/authenticate", body);
  if (!session) return std::unexpected(user_message(std::move(session.error())));
  // The token is fresh for each attempt, and an exact match ties the answer to this one.
  if (session->client_token != client_token) return std::unexpected(std::string(kForeignSignIn));
  if (auto saved = save_session(context.store, context.auth_base_text(), *session); !saved) {
    // The service already issued the session; without a place to keep it, end it there too.
    (void)invalidate_session(context.config, *session);
    return std::unexpected(std::move(saved.error()));
  }
  *cache = *session;
  return session->selected_profile;
}

std::expected<void, std::string> sign_out(const AccountContext& context) {
  std::optional<Session> taken;
  {
    auto cache = context.session.lock();
    taken = std::move(*cache);
    // Moving from an optional leaves it engaged, so the reset is what empties the cache.
    cache->reset();
  }
  // Runs even with an empty cache, so a leftover entry goes too.
  if (auto deleted = delete_stored_session(context.store, context.auth_base_text()); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  if (!taken) return {};
  if (!invalidate_session(context.config, *taken)) return std::unexpected(std::string(kSignedOutLocallyOnly));
  return {};
}

}  // namespace halvenrod::core
