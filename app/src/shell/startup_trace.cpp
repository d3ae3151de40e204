#include "shell/startup_trace.hpp"

#ifdef HALV_TEST_HOOKS
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace halvenrod::app {

void trace_startup(std::string_view what, std::string_view detail) {
  static const char* path = std::getenv("HALVENROD_TEST_TRACE");
  if (path == nullptr) return;
  // Wall-clock microseconds, so that the benchmark can compare them with the moment it started us.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long micros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (std::FILE* file = std::fopen(path, "ab")) {
    std::fprintf(file, "%lld %.*s%s%.*s\n", micros, static_cast<int>(what.size()), what.data(), detail.empty() ? "" : " ",
                 static_cast<int>(detail.size()), detail.data());
    std::fclose(file);
  }
}

}  // namespace halvenrod::app
#endif
