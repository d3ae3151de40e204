#pragma once
// Hexadecimal text: written in lower case, read strictly in either case.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/crypto/bytes.hpp"
#include "common/crypto/error.hpp"

namespace halvenrod::crypto {

std::string hex_encode(ByteView bytes);

// Two hex digits per byte, nothing else (no prefix, separator or white space).
Result<Bytes> hex_decode(std::string_view text);

// Decodes exactly out.size() bytes; the text must be 2 * out.size() hex digits.
Result<void> hex_decode_into(std::string_view text, std::span<std::uint8_t> out);

template <std::size_t N>
Result<std::array<std::uint8_t, N>> hex_decode_array(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  if (auto r = hex_decode_into(text, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace halvenrod::crypto
