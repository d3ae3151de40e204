#pragma once
// Byte views and buffers shared by the crypto helpers. Texts (std::string_view) are
// accepted wherever bytes are, since most inputs are documents read as text.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace halvenrod::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteView bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace halvenrod::crypto
