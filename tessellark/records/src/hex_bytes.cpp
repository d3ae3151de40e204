/*
 * Converts a fixed-size byte array to and from hexadecimal text and carries it through JSON as a
 * string. Decoding looks characters up in a table built at compile time and gathers digit faults
 * for one test at the end, and the JSON reader turns a failure into an error of its own. Encoding
 * yields lower-case digits, so upper-case input does not come back as it was written.
 */
#include "tessellark/records/hex_bytes.hpp"

#include <array>

namespace tessellark {
namespace {

// Digit values, or 16 for a byte that is no hexadecimal digit.
constexpr std::array<std::uint8_t, 256> make_hex_values() {
  std::array<std::uint8_t, 256> t{};
  t.fill(16);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return t;
}
constexpr std::array<std::uint8_t, 256> kHexValues = make_hex_values();

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::expected<HexBytes, std::string> decode_hex_bytes(std::string_view text) {
  HexBytes out;
  if (text.size() != out.bytes.size() * 2) return std::unexpected(std::string(kHexBytesInvalid));
  unsigned bad = 0;
  for (std::size_t i = 0; i < out.bytes.size(); ++i) {
    // A plain char may be signed, so without the cast a byte such as 0x80 could become a huge
    // index past the table.
    std::uint8_t high = kHexValues[static_cast<unsigned char>(text[2 * i])];
    std::uint8_t low = kHexValues[static_cast<unsigned char>(text[2 * i + 1])];
    // Real digits are at most 15, so bit 0x10 appears only through the marker 16 and, once set,
    // stays set for the rest of the loop.
    bad |= high | low;
    // For "3f" this is 3 << 4 | 15 = 63. The mask keeps a marker in the low digit from spilling
    // into the high one.
    out.bytes[i] = static_cast<std::uint8_t>(high << 4 | (low & 0xf));
  }
  if (bad & 0x10) return std::unexpected(std::string(kHexBytesInvalid));
  return out;
}

std::string encode_hex_bytes(const HexBytes& h) {
  std::string out(h.bytes.size() * 2, '0');
  for (std::size_t i = 0; i < h.bytes.size(); ++i) {
    out[2 * i] = kDigits[h.bytes[i] >> 4];
    out[2 * i + 1] = kDigits[h.bytes[i] & 0xf];
  }
  return out;
}

halvenrod::json::Result<HexBytes> deserialize_hex_bytes(halvenrod::json::Reader& r) {
  auto text = r.read_string_view(kHexBytesExpected);
  if (!text) return std::unexpected(std::move(text.error()));
  auto bytes = decode_hex_bytes(*text);
  if (!bytes) return std::unexpected(r.custom(bytes.error()));
  return *bytes;
}

void serialize_hex_bytes(halvenrod::json::Writer& w, const HexBytes& h) { w.string(encode_hex_bytes(h)); }

}  // namespace tessellark
