#pragma once
// Player identity kept in an instance: the profile an offline start plays as, and the one-time
// binding of progress made as the game's default offline player ("Player") to the first
// HALV ID account that launches the instance. The default player's files are never changed
// and an existing file of the account is never replaced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto/uuid.hpp"
#include "common/json/error.hpp"
#include "core/account/session.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

class InstallFolder;

inline constexpr std::string_view kOfflineProfileFile = ".halvenrod/offline-profile.json";
inline constexpr std::string_view kLegacyOwnerFile = ".halvenrod/legacy-player-owner.json";
inline constexpr std::size_t kMaxProgressFile = 4 * 1024 * 1024;
inline constexpr std::string_view kBadHalvIdMessage = "Неверный HALV ID";
inline constexpr std::string_view kBadLegacyOwnerMessage = "Повреждена привязка локального прогресса";
inline constexpr std::string_view kProgressTooLargeMessage =
    "Файл старого прогресса слишком велик; он сохранён без изменений";
inline constexpr std::string_view kProgressDamagedMessage = "Старый прогресс повреждён; исходный файл сохранён";

struct LegacyOwner {
  std::uint32_t schema = 1;
  std::string owner_uuid;
  friend bool operator==(const LegacyOwner&, const LegacyOwner&) = default;
};

// Object or array form; an unknown key is refused.
json::Result<LegacyOwner> deserialize_legacy_owner(std::string_view bytes);
// {"schema":1,"ownerUuid":"…"}
std::string serialize_legacy_owner(const LegacyOwner& owner);

// The game's default offline player: the name-based UUID of "OfflinePlayer:Player".
crypto::Uuid default_offline_uuid();

// A whole file of at most 4 MiB; a missing file is an error here.
CoreResult<std::string> read_progress_file(InstallFolder& folder, std::string_view relative);

CoreResult<std::optional<Profile>> read_offline_profile(const std::filesystem::path& instance);
CoreResult<void> write_offline_profile(const std::filesystem::path& instance, const Profile& profile);

// Copies the default player's stats and advancements of every world to the account's UUID,
// for the instance's first account only. Answers how many files this call bound.
CoreResult<std::uint64_t> bind_local_progress(const std::filesystem::path& instance, const Profile& account);

}  // namespace halvenrod::core
