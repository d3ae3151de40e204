#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "common/url/url.hpp"
#include "platform/clock.hpp"
#include "tessellark/download/client.hpp"

namespace tessellark {

bool http_trace_enabled() {
  // A value that is not valid Unicode cannot be exactly "1", so one comparison covers it.
  const char* value = std::getenv("HALVENROD_VERIFY_HTTP");
  return value != nullptr && std::string_view(value) == "1";
}

void trace_http_phase(const Entry& entry, std::string_view phase, bool validated_cache,
                      std::uint64_t elapsed_ms) {
  auto url = halvenrod::url::parse(entry.core.url);
  if (!url) return;
  std::string host = url->hostname();
  if (url->host_kind() == halvenrod::url::HostKind::None) host = "<missing>";
  std::string line =
      fmt::format("HALVENROD_VERIFY_HTTP phase={} host={} path={} validated_cache={} elapsed_ms={}\n",
                  phase, host, url->pathname(), validated_cache ? "true" : "false", elapsed_ms);
  // One write per line under a lock, so lines of concurrent downloads never interleave.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::uint64_t elapsed_ms_since(std::chrono::nanoseconds start) {
  auto now = halvenrod::platform::monotonic_now();
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace tessellark
