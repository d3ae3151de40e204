#pragma once
// Browser sign-in flows of HALV ID (Discord, the reserve sign-in, and the enrolment of the
// reserve sign-in for a signed-in account): start, poll and cancel. The flow is bound to this
// launcher by a PKCE verifier (S256), a client token that the session must carry, and the
// one-time code that the browser brings back to the flow's own loopback listener.
//
// The caller holds the operation lock (tried for start and poll, awaited for cancel) and has
// refused a running game. Lock order inside: the session cache only for a glance (or inside
// the refresh of an enrolment), then the flow state, then the session cache again.

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/url/url.hpp"
#include "core/account/session.hpp"
#include "core/auth/session_cache.hpp"
#include "core/errors/core_error.hpp"
#include "core/loopback/loopback_listener.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadSignInParameters = "Неверные параметры входа";
inline constexpr std::string_view kBadSignInAddress = "Неверный адрес входа";
inline constexpr std::string_view kUnconfirmedSignInAddress = "Сервис предложил неподтверждённый адрес входа";
inline constexpr std::string_view kBrowserDidNotOpen = "Не удалось открыть браузер. Повтори действие";
inline constexpr std::string_view kStartConfirmationAgain = "Начни подтверждение HALV ID заново";
inline constexpr std::string_view kConfirmationUnfinished = "Подтверждение HALV ID не завершилось. Начни заново";
inline constexpr std::string_view kAccountChangedMeanwhile = "Аккаунт уже изменился. Повтори вход";
inline constexpr std::string_view kWrongConfirmationMode = "Неверный режим подтверждения HALV ID";

enum class AccountFlowKind { Discord, Reserve, Enrol };
enum class FlowProvider { Discord, Reserve };

// "discord" or "reserve".
std::string_view flow_path_word(AccountFlowKind kind);
bool flow_matches(AccountFlowKind kind, FlowProvider provider);

struct AccountFlow {
  std::string flow_id;
  std::string verifier;
  std::string client_token;
  url::Url authorization_url;
  LoopbackListener listener;  // dropping the flow stops it
  std::chrono::steady_clock::time_point deadline;
  AccountFlowKind kind = AccountFlowKind::Discord;
};

// The one browser flow of the process, behind a lock that is waited for.
class FlowState {
 public:
  class Lock {
   public:
    Lock(std::mutex& mutex, std::optional<AccountFlow>& value) : lock_(mutex), value_(&value) {}
    std::optional<AccountFlow>& operator*() { return *value_; }
    std::optional<AccountFlow>* operator->() { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    std::optional<AccountFlow>* value_;
  };
  Lock lock() { return Lock(mutex_, value_); }

  // The monotonic clock of the flows' deadlines; tests move it forward.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  LoopbackLimits listener_limits;

 private:
  std::mutex mutex_;
  std::optional<AccountFlow> value_;
};

// Opens an https address in the player's default browser; the text is the opener's failure.
using LinkOpener = std::function<std::expected<void, std::string>(std::string_view)>;

std::expected<void, std::string> begin_account_flow(const AccountContext& context, FlowState& flows,
                                                    const LinkOpener& open_link, AccountFlowKind kind);

struct FlowPollOutcome {
  enum class Kind { Pending, Enrolled, Authenticated };
  Kind kind = Kind::Pending;
  Profile profile;  // Authenticated only
};
std::expected<FlowPollOutcome, std::string> poll_account_flow(const AccountContext& context, FlowState& flows,
                                                              FlowProvider provider);

// Takes the provider's flow out of the state and tells the service; no flow, or one of the
// other provider, is success without a request.
std::expected<void, std::string> cancel_account_flow(const LauncherConfig& config, FlowState& flows,
                                                     FlowProvider provider);

// The sign-in address the service answered must be its own start page for this flow: same
// origin and path as "launcher/<word>/start", exactly the two query pairs "flow" (the id) and
// "key" (43 URL-safe base64 characters).
CoreResult<url::Url> check_authorization_url(const LauncherConfig& config, std::string_view text,
                                             std::string_view flow_id, AccountFlowKind kind);

// POST "launcher/<word>/cancel" with {"id","verifier"}; any JSON answer.
CoreResult<void> post_flow_cancel(const LauncherConfig& config, const AccountFlow& flow);

}  // namespace halvenrod::core
