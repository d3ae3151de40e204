#include "tessellark/records/hex_bytes.hpp"

namespace tessellark {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::expected<HexBytes, std::string> decode_hex_bytes(std::string_view text) {
  HexBytes out;
  if (text.size() != out.bytes.size() * 2) return std::unexpected(std::string(kHexBytesInvalid));
  for (std::size_t i = 0; i < out.bytes.size(); ++i) {
    int high = hex_value(text[2 * i]);
    int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::unexpected(std::string(kHexBytesInvalid));
    out.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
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
