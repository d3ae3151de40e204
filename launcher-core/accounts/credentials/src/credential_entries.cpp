/*
 * Keeps the game session and the LAN device secret in the system credential store, under user
 * names hashed from the configuration they belong to. Each session function opens its own entry,
 * does one operation and drops it, so no state survives between calls. The entry methods pass on
 * the store's own message or outcome, and the session functions turn these into the fixed
 * sentences for the player.
 */
#include "core/credentials/credential_entries.hpp"

#include "core/digest/sha256.hpp"

namespace halvenrod::core {
namespace {

// The store's own error is dropped here; the caller chooses the sentence that replaces it.
std::expected<CredentialEntry, std::string> open_entry(platform::CredentialStore& store, const std::string& user,
                                                       std::string_view refusal) {
  auto entry = store.open(kApplicationIdentifier, user);
  if (!entry) return std::unexpected(std::string(refusal));
  return CredentialEntry(std::move(*entry));
}

}  // namespace

std::string session_user_name(std::string_view auth_base_url) {
  return "game-session:" + sha256_bytes_hex(auth_base_url);
}

// The newlines keep the parts apart: without them origin "a" with id "bc" would hash the same as
// origin "ab" with id "c".
std::string device_user_name(std::string_view auth_base_url, std::string_view origin, std::string_view server_id) {
  std::string text;
  // The extra 2 is for the two newlines.
  text.reserve(auth_base_url.size() + origin.size() + server_id.size() + 2);
  text.append(auth_base_url).append("\n").append(origin).append("\n").append(server_id);
  return "lan-device:" + sha256_bytes_hex(text);
}

// Missing is kept apart from Failed because having no entry is normal, for example before the
// first sign-in.
CredentialEntry::ReadResult CredentialEntry::read() {
  auto secret = entry_->get_secret();
  if (secret) return {ReadOutcome::Found, std::move(*secret)};
  if (secret.error().kind == platform::CredentialErrorKind::NoEntry) return {ReadOutcome::Missing, {}};
  return {ReadOutcome::Failed, {}};
}

std::expected<void, std::string> CredentialEntry::store(std::string_view text) {
  auto stored = entry_->set_secret(text);
  if (!stored) return std::unexpected(std::move(stored.error().message));
  return {};
}

std::expected<void, std::string> CredentialEntry::remove() {
  auto removed = entry_->delete_credential();
  // The order matters: error() may be read only when the removal did not succeed.
  if (removed || removed.error().kind == platform::CredentialErrorKind::NoEntry) return {};
  return std::unexpected(std::move(removed.error().message));
}

std::expected<CredentialEntry, std::string> session_entry(platform::CredentialStore& store,
                                                          std::string_view auth_base_url) {
  return open_entry(store, session_user_name(auth_base_url), kOpenSessionStoreFailed);
}

std::expected<CredentialEntry, std::string> device_entry(platform::CredentialStore& store,
                                                         const LauncherConfig& config, const LanConfig& lan) {
  // Takes the parsed form of both addresses, so spellings that the URL parser writes alike lead to
  // the same entry.
  return open_entry(store, device_user_name(config.auth_base_url.href(), lan.origin.href(), lan.server_id),
                    kOpenDeviceStoreFailed);
}

// The address text is hashed as given, so saving, reading and deleting must all pass the same
// spelling to reach the same entry.
std::expected<void, std::string> save_session(platform::CredentialStore& store, std::string_view auth_base_url,
                                              const Session& session) {
  auto entry = session_entry(store, auth_base_url);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // No fallback anywhere else: a refused store means the session is not kept at all.
  if (!entry->store(serialize_session(session))) return std::unexpected(std::string(kSessionNotSaved));
  return {};
}

std::expected<void, std::string> delete_stored_session(platform::CredentialStore& store,
                                                       std::string_view auth_base_url) {
  auto entry = session_entry(store, auth_base_url);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!entry->remove()) return std::unexpected(std::string(kSessionNotDeleted));
  return {};
}

StoredSession read_stored_session(platform::CredentialStore& store, std::string_view auth_base_url) {
  auto entry = session_entry(store, auth_base_url);
  if (!entry) return {std::nullopt, std::move(entry.error())};
  auto stored = entry->read();
  switch (stored.outcome) {
    // Both fields stay empty: signed out, with nothing to explain.
    case CredentialEntry::ReadOutcome::Missing: return {};
    case CredentialEntry::ReadOutcome::Failed: return {std::nullopt, std::string(kSessionStoreUnavailable)};
    case CredentialEntry::ReadOutcome::Found: break;
  }
  std::optional<Session> session;
  // Text that does not parse leaves the optional empty, and so ends in the same "damaged" answer
  // as a session that fails validation.
  if (auto parsed = deserialize_session(stored.text)) session = std::move(*parsed);
  session = keep_valid_session(std::move(session));
  // The damaged entry stays in the store; the next sign-in overwrites it.
  if (!session) return {std::nullopt, std::string(kStoredSessionDamaged)};
  return {std::move(session), std::nullopt};
}

}  // namespace halvenrod::core
