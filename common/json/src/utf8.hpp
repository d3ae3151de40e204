#pragma once
// UTF-8 helpers of the string scanner.

#include <cstddef>
#include <cstdint>
#include <string>

namespace halvenrod::json::detail {

// True when [s, s+n) is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool valid_utf8(const char* s, std::size_t n);

// Appends the UTF-8 form of a code point (which must not be a surrogate).
void append_utf8(std::string& out, std::uint32_t c);

}  // namespace halvenrod::json::detail
