// Feeds g++'s coverage callbacks to libFuzzer. g++ emits one call per edge
// (-fsanitize-coverage=trace-pc) where clang would use inline counters, and libFuzzer's own
// handler for that call only says it is no longer supported. The targets are linked with
// --wrap=__sanitizer_cov_trace_pc, so the instrumented code reaches the function below,
// which turns the caller's address into a counter of its own table, registered with
// libFuzzer at start-up. The comparison hooks of trace-cmp go to libFuzzer unchanged.
// Built without coverage flags itself.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr std::size_t kCounters = 1 << 16;
std::uint8_t counters[kCounters];

__attribute__((constructor)) void register_counters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
}

}  // namespace

extern "C" {

void __wrap___sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint8_t& counter = counters[(pc ^ (pc >> 15)) % kCounters];
  if (counter != 0xFF) ++counter;
}

// Floating-point comparisons have no libFuzzer hook; nothing to learn from them here.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

}
