#pragma once
// The launcher's two credential-store entries: the game session and the trusted LAN device.
// Each is named after the configuration it belongs to, so another account service or home
// server never sees a foreign secret. There is no fallback file: a refused store is a failure.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/launcher_config.hpp"
#include "core/account/session.hpp"
#include "platform/credentials/credential_store.hpp"

namespace halvenrod::core {

// Service name of both entries: the application identifier of the shell.
inline constexpr std::string_view kApplicationIdentifier = "ru.halvenrod.launcher";

inline constexpr std::string_view kOpenSessionStoreFailed = "Не удалось открыть системное хранилище аккаунтов";
inline constexpr std::string_view kOpenDeviceStoreFailed =
    "Не удалось открыть системное хранилище доверенного устройства";
inline constexpr std::string_view kSessionStoreUnavailable = "Системное хранилище аккаунтов недоступно";
inline constexpr std::string_view kStoredSessionDamaged = "Сохранённая сессия повреждена. Войди снова";
inline constexpr std::string_view kSessionNotSaved = "Системное хранилище не сохранило сессию. Пароль на диск не записан";
inline constexpr std::string_view kSessionNotDeleted = "Не удалось удалить сессию из системного хранилища";

// "game-session:" + sha256 hex of the authBaseUrl text.
std::string session_user_name(std::string_view auth_base_url);
// "lan-device:" + sha256 hex of authBaseUrl "\n" origin "\n" serverId.
std::string device_user_name(std::string_view auth_base_url, std::string_view origin, std::string_view server_id);

// A short-lived open entry: one store operation, then drop it.
class CredentialEntry {
 public:
  enum class ReadOutcome { Found, Missing, Failed };
  struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Failed;
    std::string text;  // Found only
  };

  explicit CredentialEntry(std::unique_ptr<platform::CredentialEntry> entry) : entry_(std::move(entry)) {}

  ReadResult read();
  // Failures carry the store's own message (for the developer; never the secret).
  std::expected<void, std::string> store(std::string_view text);
  // Missing counts as deleted.
  std::expected<void, std::string> remove();

 private:
  std::unique_ptr<platform::CredentialEntry> entry_;
};

std::expected<CredentialEntry, std::string> session_entry(platform::CredentialStore& store,
                                                          std::string_view auth_base_url);
std::expected<CredentialEntry, std::string> device_entry(platform::CredentialStore& store,
                                                         const LauncherConfig& config, const LanConfig& lan);

std::expected<void, std::string> save_session(platform::CredentialStore& store, std::string_view auth_base_url,
                                              const Session& session);
// Sign-out's removal of the stored session; a missing entry is success.
std::expected<void, std::string> delete_stored_session(platform::CredentialStore& store,
                                                       std::string_view auth_base_url);

// The start-up read of the stored session: the session (validated) or none, and the
// explanation for the page when none could be used (nullopt: nothing to explain).
struct StoredSession {
  std::optional<Session> session;
  std::optional<std::string> account_error;
};
StoredSession read_stored_session(platform::CredentialStore& store, std::string_view auth_base_url);

}  // namespace halvenrod::core
