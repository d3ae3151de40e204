// libFuzzer target: the gzip reader on arbitrary bytes stays under its cap and never reads
// outside its input.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/local_worlds/gzip_member.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kCap = 256 * 1024;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto inflated = halvenrod::core::inflate_gzip_member(input, kCap);
  if (inflated && inflated->size() > kCap) __builtin_trap();
  return 0;
}
