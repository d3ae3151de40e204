#pragma once
// A SHA-1 digest as it appears in the game maker's documents: 20 bytes written as 40
// hexadecimal digits, read in either letter case and written in lower case.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace tessellark {

struct HexBytes {
  std::array<std::uint8_t, 20> bytes{};
  friend bool operator==(const HexBytes&, const HexBytes&) = default;
};

inline constexpr std::string_view kHexBytesInvalid = "invalid bytes string (40 hex characters)";
inline constexpr std::string_view kHexBytesExpected = "a bytes string (40 hex characters)";

// Exactly 40 hexadecimal digits; otherwise the message kHexBytesInvalid.
std::expected<HexBytes, std::string> decode_hex_bytes(std::string_view text);
// 40 lower-case digits.
std::string encode_hex_bytes(const HexBytes& h);

halvenrod::json::Result<HexBytes> deserialize_hex_bytes(halvenrod::json::Reader& r);
void serialize_hex_bytes(halvenrod::json::Writer& w, const HexBytes& h);

}  // namespace tessellark
