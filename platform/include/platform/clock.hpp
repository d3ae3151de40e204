#pragma once
// Wall-clock time with nanoseconds and a monotonic clock for deadlines.

#include <chrono>

namespace halvenrod::platform {

// Time since the Unix epoch, to the nanosecond the system offers.
std::chrono::nanoseconds unix_time_now();
// A clock that never goes back; only differences are meaningful.
std::chrono::nanoseconds monotonic_now();

}  // namespace halvenrod::platform
