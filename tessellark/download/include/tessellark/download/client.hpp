#pragma once
// The process-wide download client and the optional timing trace on stderr.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "common/http/client.hpp"
#include "common/http/error.hpp"
#include "tessellark/download/entry.hpp"

namespace tessellark {

inline constexpr std::string_view kDownloadUserAgent = "tessellark/5.0.5";

// Settings shared by every request of the engine, and the connection, TLS-session and DNS
// caches that its runs reuse. Runs on different threads never share one connection cache
// at the same time (libcurl does not allow it); each run borrows one for its duration.
class DownloadClient {
 public:
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;

  const halvenrod::http::ClientOptions& options() const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  friend std::expected<std::shared_ptr<DownloadClient>, halvenrod::http::Error> build_download_client(
      halvenrod::http::ClientOptions options);
  explicit DownloadClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

using DownloadClientHandle = std::shared_ptr<DownloadClient>;

// The engine's settings: its user agent, a connect timeout and a stall limit (a server
// that stops sending fails the transfer instead of hanging an install), https-only
// redirects and certificate checks.
halvenrod::http::ClientOptions download_client_options();

// A new client with the engine's settings (or the given ones, for tests that need short
// stall limits). Fails only when libcurl cannot be set up.
std::expected<DownloadClientHandle, halvenrod::http::Error> build_download_client();
std::expected<DownloadClientHandle, halvenrod::http::Error> build_download_client(
    halvenrod::http::ClientOptions options);

// The process-wide client, built on first use; a failed build is retried by the next call.
std::expected<DownloadClientHandle, halvenrod::http::Error> shared_download_client();

// "HALVENROD_VERIFY_HTTP" is exactly "1", read at each call.
bool http_trace_enabled();

// Writes "HALVENROD_VERIFY_HTTP phase=.. host=.. path=.. validated_cache=.. elapsed_ms=.."
// for the entry's URL to stderr; nothing when the URL does not parse.
void trace_http_phase(const Entry& entry, std::string_view phase, bool validated_cache,
                      std::uint64_t elapsed_ms);

// Whole milliseconds of the monotonic clock since `start` (0 if the clock reads earlier).
std::uint64_t elapsed_ms_since(std::chrono::nanoseconds start);

}  // namespace tessellark
