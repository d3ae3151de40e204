#pragma once
// Writing the signed-in account into a prepared game: its identity in the game arguments and
// the JVM properties that point the game's account clients at the community's service.

#include <string>
#include <string_view>
#include <vector>

#include "common/url/url.hpp"
#include "core/account/session.hpp"
#include "core/errors/core_error.hpp"
#include "tessellark/base/installer.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kAmbiguousProfileMessage = "Команда игры содержит неоднозначный профиль";
inline constexpr std::string_view kUnsupportedAuthMessage = "Версия игры не поддерживает выбранную авторизацию";
inline constexpr std::string_view kBadAccountServiceMessage = "Неверный адрес сервиса аккаунтов";

// Replaces the value after the one argument equal to `flag`.
CoreResult<void> replace_game_arg(std::vector<std::string>& args, std::string_view flag, std::string_view value);
// "-Dminecraft.api.env=custom" and the six service hosts below `base`, in a fixed order.
CoreResult<std::vector<std::string>> auth_api_properties(const url::Url& base);
// False when the argument sets one of the properties (same text before the first "=").
bool keeps_unset_property(const std::vector<std::string>& properties, std::string_view argument);
// Repeatable: a second call replaces the identity and moves one set of properties to the end.
CoreResult<void> apply_account_args(tessellark::Game& game, const Session& session, const url::Url& base);

}  // namespace halvenrod::core
