#pragma once
// Trusting this device with the home server (enrolment) and withdrawing that trust
// (revocation), and the LAN trust state the page shows.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/session_cache.hpp"
#include "core/lan_auth/lan_device.hpp"
#include "core/lan_auth/lan_session.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kOpenBoundAccount = "Открой HALV ID, к которому привязано это устройство";
inline constexpr std::string_view kDeviceBoundElsewhere = "Устройство уже привязано к другому HALV ID";
inline constexpr std::string_view kHomeReturnedOtherAccount = "Домашний сервер вернул другую учётную запись";
inline constexpr std::string_view kDeviceKeyNotStored = "Системное хранилище не сохранило ключ устройства";
inline constexpr std::string_view kRevokedButNotDeleted =
    "Сервер отозвал доверие, но локальную запись пока не удалось удалить";

struct LanStatus {
  std::string server_id;
  std::optional<Profile> profile;
  std::optional<std::uint64_t> expires_at;
  bool prepared = false;
};
// {"serverId":…,"profile":…,"expiresAt":…,"prepared":…}
std::string serialize_lan_status(const LanStatus& status);

// The state shown when the page opens: the stored record's profile and expiry, where a store
// that cannot be opened or read, or a damaged record, reads as no device.
LanStatus stored_lan_status(platform::CredentialStore& store, const LauncherConfig& config, const LanConfig& lan,
                            const std::filesystem::path& data_dir);

CoreResult<void> revoke_lan_device(const LanConfig& lan, const Session& session, const LanDevice& device);

// The command body after the operation lock and the availability guards: the stored record,
// the renewed session, then enrolment or revocation. The answer or the player's sentence.
std::expected<LanStatus, std::string> configure_lan_trust(const AccountContext& context, const LanConfig& lan,
                                                          const std::filesystem::path& data_dir, bool enabled);

}  // namespace halvenrod::core
