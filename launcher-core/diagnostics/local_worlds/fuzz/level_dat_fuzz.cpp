// libFuzzer target: the level-data scanner on arbitrary bytes must never read outside them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/local_worlds/level_dat.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so a read one byte past the input is an out-of-bounds heap read.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto summary = halvenrod::core::scan_level_dat(input);
  if (summary) {
    const std::string_view whole(input);
    const auto* begin = summary->level_name.data();
    if (begin < whole.data() || begin + summary->level_name.size() > whole.data() + whole.size()) __builtin_trap();
    if (summary->last_played == 0 || summary->last_played > halvenrod::core::kMaxLastPlayed) __builtin_trap();
  }
  return 0;
}
