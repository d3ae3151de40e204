#pragma once
// The authentication endpoints of HALV ID: sign-in, refresh and revocation of a session.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "core/account/session.hpp"
#include "core/auth/session_cache.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadAuthAnswer = "Неверный ответ авторизации";
inline constexpr std::string_view kTooManySignInAttempts = "Слишком много попыток входа. Попробуй позже";
inline constexpr std::string_view kHalvIdUnavailable = "Сервис HALV ID временно недоступен. Повтори попытку через минуту";
inline constexpr std::string_view kRefreshRefused = "Вход в HALV ID истёк. Открой аккаунт и войди снова";
inline constexpr std::string_view kSignInNotConfirmed = "Вход не подтверждён. Проверь данные аккаунта";
inline constexpr std::string_view kRevocationNotConfirmed = "Сервер не подтвердил отзыв сессии";
inline constexpr std::string_view kSignInRequired = "Войди в аккаунт HALVENROD";
inline constexpr std::string_view kAccountChangedOnRefresh = "При обновлении сессии изменился аккаунт. Войди снова";
// A network failure: a launch's sentence names the retry button of the Play banner; the
// account, name, skin and LAN commands have no such button.
inline constexpr std::string_view kLaunchRefreshNetworkFailed =
    "Не удалось проверить вход в HALV ID. Проверь интернет и нажми «Повторить запуск».";
inline constexpr std::string_view kRefreshNetworkFailed =
    "Не удалось проверить вход в HALV ID. Проверь интернет и попробуй ещё раз.";

// POST of `body` (keys sorted at every level) to an auth endpoint; the answer is a session
// that passed validate_session.
CoreResult<Session> auth_request(const LauncherConfig& config, std::string_view path, const json::Value& body);

// Asks the service to revoke the session.
CoreResult<void> invalidate_session(const LauncherConfig& config, const Session& session);

// Why a refresh made for a game start failed; the launch records it in the instance.
enum class SessionIssue { AccountRequired, SessionExpired, AccountUnavailable };
// "account_required", "session_expired", "account_unavailable".
std::string_view session_issue_code(SessionIssue issue);
using SessionIssueRecorder = std::function<void(SessionIssue)>;

// Renews the cached session and stores the new one; the cache lock is held across the request
// and the store write, so refreshes run one after another. On failure the cache and the store
// keep the old session and the answer is the player's sentence. Only a launch gives `record`:
// it hears why, and the launch's own network sentence is answered.
std::expected<Session, std::string> refresh_session(const AccountContext& context,
                                                    const SessionIssueRecorder& record = {});

}  // namespace halvenrod::core
