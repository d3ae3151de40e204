/*
 * Builds HTTP clients with the launcher's settings and fetches small bodies into memory.
 * fetch_capped runs attempt_once, whose callbacks stop the transfer on an error status or an
 * oversized body, and repeats it once after a pause if the Attempt is marked retryable.
 * fetch_capped_or passes the result on and replaces only Network failures with the caller's
 * sentence.
 */
#include "core/http_fetch/http_fetch.hpp"

#include <optional>
#include <thread>
#include <utility>

namespace halvenrod::core {

namespace {

CoreResult<http::Client> launcher_client(int max_redirects) {
  http::ClientOptions options;
  options.user_agent = std::string(kLauncherUserAgent);
  options.connect_timeout = kConnectTimeout;
  options.total_timeout = kRequestTimeout;
  options.max_redirects = max_redirects;
  options.proxy = http::ProxyPolicy::System;
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(CoreError::network(client.error().message));
  return std::move(*client);
}

}  // namespace

CoreResult<http::Client> build_http_client() { return launcher_client(kMaxRedirects); }

CoreResult<http::Client> build_no_redirect_client() { return launcher_client(0); }

namespace {

// Holds either a body or an error, as ok and failed build it. fetch_capped dereferences error
// without a check when body is absent, so a new way to build an Attempt must keep this rule. An
// empty body is still a body, hence the optional.
struct Attempt {
  std::optional<std::string> body;
  std::optional<CoreError> error;
  bool retryable = false;

  static Attempt ok(std::string b) { return {std::move(b), std::nullopt, false}; }
  static Attempt failed(CoreError e, bool retry) { return {std::nullopt, std::move(e), retry}; }
};

// Other statuses are final, 500 and 501 included.
bool is_retryable_status(int status) { return status == 502 || status == 503 || status == 504; }

bool is_retryable_kind(http::ErrorKind kind) {
  switch (kind) {
    case http::ErrorKind::Connect:
    case http::ErrorKind::Tls:
    case http::ErrorKind::Timeout:
    case http::ErrorKind::BodyRead:
      return true;
    default:
      return false;
  }
}

Attempt attempt_once(const http::Client& client, const std::string& href, std::chrono::milliseconds timeout) {
  // The callbacks write to these locals by reference, so perform has to be done with them before
  // this function returns.
  std::string body;
  int error_status = 0;
  bool too_large = false;

  http::Request request;
  request.method = http::Method::Get;
  request.url = href;
  request.timeout = timeout;
  // A failed status ends the attempt before any of its body is read.
  request.on_head = [&](const http::ResponseHead& head) {
    if (head.status >= 400 && head.status <= 599) {
      error_status = head.status;
      return false;
    }
    return true;
  };
  request.on_body = [&](std::string_view chunk) {
    // Checked before appending, so body never grows past the limit: exactly 2097152 bytes pass,
    // one more ends the transfer.
    if (body.size() + chunk.size() > kFetchBodyLimit) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };

  auto response = client.perform(request);
  // Both flags are looked at before response, since a transfer stopped by a callback may also come
  // back as a failure, and that general error would hide the real reason.
  if (too_large) return Attempt::failed(CoreError::invalid(std::string(kResponseTooLargeMessage)), false);
  if (error_status != 0) {
    return Attempt::failed(
        CoreError::network("HTTP status " + std::to_string(error_status), static_cast<std::uint16_t>(error_status)),
        is_retryable_status(error_status));
  }
  if (!response) {
    return Attempt::failed(
        CoreError::network(std::string(http::to_string(response.error().kind)) + ": " + response.error().message),
        is_retryable_kind(response.error().kind));
  }
  return Attempt::ok(std::move(body));
}

}  // namespace

CoreResult<std::string> fetch_capped(const http::Client& client, const url::Url& url, const FetchPolicy& policy) {
  const std::string href = url.href();
  Attempt first = attempt_once(client, href, policy.attempt_timeout);
  if (first.body) return std::move(*first.body);
  if (!first.retryable) return std::unexpected(std::move(*first.error));
  std::this_thread::sleep_for(policy.retry_pause);
  // The second attempt is the last whatever its retryable says, and its error is the one reported.
  // With the default policy the two deadlines and the pause add up to 60.35 seconds.
  Attempt second = attempt_once(client, href, policy.attempt_timeout);
  if (second.body) return std::move(*second.body);
  return std::unexpected(std::move(*second.error));
}

CoreResult<std::string> fetch_capped_or(const http::Client& client, const url::Url& url,
                                        std::string_view network_sentence, const FetchPolicy& policy) {
  auto body = fetch_capped(client, url, policy);
  // An oversized answer is Invalid and keeps its own sentence. Rewording drops http_status, so a
  // status lives on only in the detail text, such as "HTTP status 503".
  if (!body && body.error().kind == CoreErrorKind::Network) {
    return std::unexpected(CoreError::invalid(std::string(network_sentence)).with_detail(body.error().detail));
  }
  return body;
}

}  // namespace halvenrod::core
