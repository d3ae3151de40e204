#pragma once
// Password sign-in and sign-out. The caller holds the operation lock and has refused a
// running game.

#include <expected>
#include <string>
#include <string_view>

#include "core/account/session.hpp"
#include "core/auth/session_cache.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kEnterAccountAndPassword = "Введи имя аккаунта и пароль";
inline constexpr std::string_view kSignOutFirst = "Сначала выйди из текущего аккаунта";
inline constexpr std::string_view kForeignSignIn = "Попытка входа не соответствует этому лаунчеру";
inline constexpr std::string_view kSignedOutLocallyOnly = "На этом ПК выполнен выход, но сервер не подтвердил отзыв сессии";

// A new session from "auth/authenticate", stored in the credential store and the cache. When
// the store refuses it, the session is revoked at once so that no live session is left behind.
std::expected<Profile, std::string> sign_in_with_password(const AccountContext& context, std::string_view username,
                                                          std::string_view password);

// Empties the cache first (so this process is signed out whatever fails next), deletes the
// stored session, then asks the service to revoke it.
std::expected<void, std::string> sign_out(const AccountContext& context);

}  // namespace halvenrod::core
