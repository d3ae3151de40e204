#pragma once
// The player's singleplayer worlds in an instance: the most recently played one for the page,
// and the check that a quick-play start still names that very world. Read afresh on every
// call; nothing is written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"

namespace halvenrod::platform {
class Dir;
}

namespace halvenrod::core {

inline constexpr std::string_view kWorldsMinecraftVersion = "1.21.1";
inline constexpr std::size_t kMaxSavesEntries = 256;
inline constexpr std::size_t kMaxWorldFolderName = 1020;
inline constexpr std::size_t kMaxStoredLevelDat = 1024 * 1024;
inline constexpr std::size_t kMaxInflatedLevelDat = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxWorldNameChars = 100;
inline constexpr std::string_view kWorldChangedMessage =
    "Последний мир изменился. Вернись на главный экран или запусти Minecraft, чтобы выбрать мир.";
inline constexpr std::string_view kWorldListFailedMessage = "Не удалось прочитать список одиночных миров";

struct LocalWorld {
  // SHA-256 over the folder name, one 0 byte and the stored (compressed) "level.dat": any
  // change of the world's summary gives it a new key.
  std::string key;
  std::string name;
  std::string folder;
  std::uint64_t last_played = 0;
  friend bool operator==(const LocalWorld&, const LocalWorld&) = default;
};

// The display text of a level or folder name: UTF-8 or modified UTF-8, control and
// bidirectional marks dropped, at most 100 characters, trimmed. Nothing for bytes in neither
// encoding.
std::optional<std::string> clean_world_name(std::string_view bytes);

// True when `name` may be a world folder (no odd characters, reserved device names or
// trailing dots or blanks that other systems would misread).
bool is_world_folder_name(std::string_view name);

// One entry of "saves" as a world, or nothing for any failure.
std::optional<LocalWorld> read_world(const platform::Dir& saves, std::string_view entry_name);

// The most recently played world (ties: the greater folder name), or nothing.
CoreResult<std::optional<LocalWorld>> list_worlds(const std::filesystem::path& instance,
                                                  std::string_view minecraft_version);

// The world whose key is `key`, if it is still the most recently played one; else
// kWorldChangedMessage.
CoreResult<LocalWorld> check_quick_play_world(const std::filesystem::path& instance,
                                              std::string_view minecraft_version, std::string_view key);

// The world list of the page: list_worlds for the supported game version.
CoreResult<std::optional<LocalWorld>> scan_local_worlds_task(const std::filesystem::path& instance);

// {"key":…,"name":…,"lastPlayed":N}
std::string local_world_json(const LocalWorld& world);

}  // namespace halvenrod::core
