#pragma once
// The game-install library configured for one instance: the pack's NeoForge version, the
// shared runtime folder below the data directory, the instance as the game's working folder,
// only the game maker's Java, strict checks of files already present, and the local player
// of a start without a game server.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/account/session.hpp"
#include "core/errors/core_error.hpp"
#include "core/manifest/manifest.hpp"
#include "tessellark/forge/loader.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kGameLauncherName = "HALVENROD";
inline constexpr std::string_view kJavaPathMessage =
    "Java не поддерживает этот путь. Установи лаунчер в папку с латинским именем, например ~/HALVENROD";
inline constexpr std::string_view kBadLocalUuidMessage = "Неправильный UUID локального игрока.";
inline constexpr std::string_view kBadLocalNameMessage = "Неправильное имя локального игрока.";

// Where Java runtimes, native libraries and the launcher's components go when the data
// directory's path is not plain ASCII: "<XDG data>/HALVENROD/java/<sha256 of its real path>".
// None for a plain ASCII path.
CoreResult<std::optional<std::filesystem::path>> java_root(const std::filesystem::path& path);

// "<data directory>/runtime", or "<java root>/components" for a path that is not plain ASCII.
CoreResult<std::filesystem::path> runtime_root(const std::filesystem::path& data_dir);

// The installer chain (NeoForge over the game maker's layer over the base installer).
CoreResult<tessellark::LoaderInstaller> game_installer_setup(const Manifest& manifest,
                                                             const std::filesystem::path& data_dir,
                                                             const std::filesystem::path& instance);

// The game runs as this player, with multiplayer and chat switched off. Nothing is written
// when the profile is refused.
CoreResult<void> apply_local_player_identity(tessellark::LoaderInstaller& installer, const Profile& profile);
CoreResult<void> apply_session_identity(tessellark::LoaderInstaller& installer, const Session& session);

}  // namespace halvenrod::core
