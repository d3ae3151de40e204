#pragma once
// Changing the in-game name through the account service's "launcher/profile/name" resource.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/session.hpp"
#include "core/auth/session_cache.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadNameFormat = "Ник: 3–16 латинских букв, цифр или _";
inline constexpr std::string_view kNameUnavailable = "Ник недоступен. Используй 3–16 латинских букв, цифр или _";
inline constexpr std::string_view kNameSignInExpired = "Вход истёк. Войди в аккаунт заново";
inline constexpr std::string_view kNameChangeOff = "Смена ника пока недоступна на сервере";
inline constexpr std::string_view kNameChangeTooOften = "Слишком частая смена ника. Попробуй позже";
inline constexpr std::string_view kNameChangeUnconfirmed =
    "Не удалось подтвердить смену ника. Проверь профиль перед повтором";
inline constexpr std::string_view kBadAccountServiceUrl = "Неверный сервис аккаунтов";
inline constexpr std::string_view kAccountAnswerTooLarge = "Слишком большой ответ сервиса аккаунтов";
inline constexpr std::string_view kNameProfileChanged = "При смене ника изменился игровой профиль. Войди снова";
inline constexpr std::string_view kNameSavedOnlyOnServer =
    "Ник изменён на сервере, но сессию не удалось сохранить на ПК. Войди заново";

// 3..16 of A-Z a-z 0-9 _, and no "dc_" prefix in any letter case.
bool is_allowed_player_name(std::string_view name);
std::string_view name_status_sentence(int status);

// The request routine: GET (no name) answers {"allowed"}; POST {"name"} answers the new profile.
CoreResult<bool> request_name_status(const LauncherConfig& config, const Session& session);
CoreResult<Profile> request_name_change(const LauncherConfig& config, const Session& session, std::string_view name);

// Same id (as UUIDs) and a returned name byte for byte the requested one.
std::expected<void, std::string> check_name_change_profile(const Profile& session_profile, const Profile& returned,
                                                           std::string_view requested);

// The command bodies after the operation lock and the game-running guard: the session is
// renewed first, then the request. The answer or the player's sentence.
std::expected<bool, std::string> name_change_status(const AccountContext& context);
std::expected<Profile, std::string> change_player_name(const AccountContext& context, std::string_view name);

}  // namespace halvenrod::core
