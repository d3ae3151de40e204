#pragma once
// The one HTTP client core of the program (libcurl easy interface). Every service client
// is a Client built with its own ClientOptions; the download engine applies the same
// options to its own easy handles through apply_options (curl_setup.hpp), so TLS, redirect
// and test-hook policy lives in one place.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http/error.hpp"
#include "common/http/request.hpp"
#include "common/http/response.hpp"

namespace halvenrod::http {

// Sends every connection for host:port to one fixed address, without asking DNS.
// TLS and the Host header still use `host`.
struct PinnedAddress {
  std::string host{};
  std::uint16_t port = 443;
  std::string address{};  // numeric IPv4 or IPv6 address
};

enum class ProxyPolicy {
  System,  // the proxy environment variables (http_proxy, HTTPS_PROXY, NO_PROXY, ...)
  None,    // direct connections only, whatever the environment says
};

struct ClientOptions {
  std::optional<std::string> user_agent{};  // no User-Agent header when unset
  // TCP connect plus TLS handshake of one connection; unset leaves libcurl's default.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // From the start of a request to the end of its body; unset means no limit.
  std::optional<std::chrono::milliseconds> total_timeout{};
  // Stall detection: fail with Timeout when fewer than low_speed_limit bytes per second
  // arrive for low_speed_time. Off when either is zero.
  std::uint32_t low_speed_limit = 0;
  std::chrono::seconds low_speed_time{0};
  // Redirects followed in a row; 0 follows none (a 3xx is returned as the response).
  // Followed redirects must lead to https; anything else fails with ErrorKind::Redirect.
  int max_redirects = 10;
  std::vector<PinnedAddress> pinned{};
  ProxyPolicy proxy = ProxyPolicy::System;
};

class Client {
 public:
  // Fails (ErrorKind::Other) only when libcurl cannot be initialised.
  static std::expected<Client, Error> create(ClientOptions options);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Blocking. Any status is a response; only transport failures are errors.
  // Safe to call from several threads at once; idle connections are reused.
  std::expected<Response, Error> perform(const Request& request) const;

  const ClientOptions& options() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_{};
};

}  // namespace halvenrod::http
