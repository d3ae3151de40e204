/*
 * Reads the system's wall clock and monotonic clock as nanoseconds. Deadlines belong on the
 * monotonic one, because the wall clock can be set back.
 */
#include "platform/clock.hpp"

#include <ctime>

namespace halvenrod::platform {
namespace {

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

std::chrono::nanoseconds unix_time_now() { return read_clock(CLOCK_REALTIME); }
std::chrono::nanoseconds monotonic_now() { return read_clock(CLOCK_MONOTONIC); }

}  // namespace halvenrod::platform
