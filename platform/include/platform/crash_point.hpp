#pragma once
// Named points where a test build can end its own process with SIGKILL, so that recovery
// tests see exactly what a power cut or a killed launcher would leave on disk.
// HALV_TEST_CRASH_AT="name" dies at the first pass, "name:N" at the N-th. Release builds
// compile the points to nothing.

#include <string_view>

#ifdef HALV_TEST_HOOKS
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#endif

namespace halvenrod::platform {

inline void crash_point([[maybe_unused]] std::string_view name) {
#ifdef HALV_TEST_HOOKS
  const char* raw = std::getenv("HALV_TEST_CRASH_AT");
  if (raw == nullptr) return;
  std::string_view at(raw);
  unsigned long nth = 1;
  if (const auto colon = at.find(':'); colon != std::string_view::npos) {
    std::from_chars(at.data() + colon + 1, at.data() + at.size(), nth);
    at = at.substr(0, colon);
  }
  if (at != name) return;
  static std::atomic<unsigned long> passes{0};
  if (++passes >= nth) ::kill(::getpid(), SIGKILL);
#endif
}

}  // namespace halvenrod::platform
