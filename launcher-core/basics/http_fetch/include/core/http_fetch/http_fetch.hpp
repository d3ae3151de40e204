#pragma once
// The launcher's HTTP client settings and the size-capped fetch of small signed documents.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/http/client.hpp"
#include "common/url/url.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kLauncherUserAgent = "HALVENROD/0.1.0";
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kRequestTimeout{600};
inline constexpr int kMaxRedirects = 10;

inline constexpr std::chrono::seconds kFetchAttemptTimeout{30};
inline constexpr std::chrono::milliseconds kFetchRetryPause{350};
inline constexpr std::size_t kFetchBodyLimit = 2097152;
inline constexpr std::string_view kResponseTooLargeMessage = "Слишком большой ответ сервера";

// How long a capped fetch waits: the defaults are the product's; tests shorten them.
struct FetchPolicy {
  std::chrono::milliseconds attempt_timeout = kFetchAttemptTimeout;
  std::chrono::milliseconds retry_pause = kFetchRetryPause;
};

// A client with the launcher's identity and limits; each operation builds its own.
CoreResult<http::Client> build_http_client();

// The same client for requests that carry a token: a redirect could hand it to another
// address, so none is followed.
CoreResult<http::Client> build_no_redirect_client();

// GET with a deadline per attempt, one retry after a pause for transient failures, and a
// 2 MiB body cap. Network kind for transfer failures and statuses 400..599 (http_status set),
// Invalid kind with "Слишком большой ответ сервера" above the cap.
CoreResult<std::string> fetch_capped(const http::Client& client, const url::Url& url,
                                     const FetchPolicy& policy = {});

// fetch_capped with the caller's own sentence for every Network-kind failure.
CoreResult<std::string> fetch_capped_or(const http::Client& client, const url::Url& url,
                                        std::string_view network_sentence, const FetchPolicy& policy = {});

}  // namespace halvenrod::core
