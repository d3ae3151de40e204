#pragma once
// Keeps the player's game options ("options.txt") across pack updates and repairs: the last
// valid file is copied to ".halvenrod/user-settings/", put back when the live file is gone
// or empty, and the live file is checked for being writable by the game.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"

namespace halvenrod::core {

class InstallFolder;

inline constexpr std::string_view kOptionsFile = "options.txt";
inline constexpr std::string_view kSavedOptionsFile = ".halvenrod/user-settings/options.txt";
inline constexpr std::string_view kPreviousOptionsFile = ".halvenrod/user-settings/options.previous.txt";
inline constexpr std::size_t kMaxOptionsFile = 2 * 1024 * 1024;
inline constexpr std::string_view kOptionsSizeMessage =
    "Не удалось проверить личные настройки Minecraft: неверный размер файла";
inline constexpr std::string_view kOptionsGrewMessage = "Файл настроек Minecraft слишком большой";
inline constexpr std::string_view kOptionsNotWritableMessage =
    "Minecraft не сможет сохранить настройки: нет доступа к options.txt. Проверь права на папку сборки";

// One options file below the folder: its bytes, nothing when it does not exist, or an error
// (a folder, a link or a file over 2 MiB included).
CoreResult<std::optional<std::string>> read_options_file(InstallFolder& folder, std::string_view relative);

// Looks like a complete options file: UTF-8 with a numeric "version:", a non-empty "lang:"
// and a "renderDistance:" line.
bool is_valid_options_text(std::string_view bytes);

// Saves a valid live file (keeping one earlier generation) or restores a missing or empty
// one, then checks that the game can write it. Answers whether the live file was restored.
CoreResult<bool> checkpoint_user_settings(const std::filesystem::path& instance);

}  // namespace halvenrod::core
