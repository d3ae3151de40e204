#pragma once
// The text rule for paths taken from outside and used below a managed folder.

#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadPackPathMessage = "Неверный путь файла сборки";
inline constexpr std::string_view kUnsafePackPathMessage = "Небезопасный путь файла сборки";

// 1..240 ASCII bytes of "/"-separated harmless components; returns the path unchanged.
CoreResult<std::string> validate_relative_path(std::string_view path);

}  // namespace halvenrod::core
