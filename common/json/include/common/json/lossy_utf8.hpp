#pragma once
// JSON text is UTF-8, but paths and names from the system are bytes.

#include <string>
#include <string_view>

namespace halvenrod::json {

// The bytes as UTF-8 text: each byte that does not begin a well-formed sequence (overlong
// forms, surrogates and values past U+10FFFF included) becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace halvenrod::json
