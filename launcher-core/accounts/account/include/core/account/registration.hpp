#pragma once
// Creating a HALV ID account from inside the launcher. It signs nobody in.

#include <string_view>

#include "core/account/session.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kRegistrationRules =
    "Имя: 3–16 букв, цифр или _. Пароль: от 12 символов; подтверждение должно совпадать";
inline constexpr std::string_view kBadCreatedProfile = "Сервис вернул неверный игровой профиль";

// The local rules checked before anything is sent.
bool registration_input_ok(std::string_view username, std::string_view password, std::string_view confirmation);

// A profile id in one of the four UUID text forms and a player name of 3 to 16 letters,
// digits or "_".
bool plausible_profile(const Profile& profile);

// The rules, then "launcher/register", then the answered profile checked.
CoreResult<Profile> register_account(const LauncherConfig& config, std::string_view username,
                                     std::string_view password, std::string_view confirmation);

}  // namespace halvenrod::core
