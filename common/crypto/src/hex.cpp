/*
 * Converts between bytes and hex digit pairs, high nibble first; both decoders share one loop and
 * report failure through Result.
 */
#include "common/crypto/hex.hpp"

namespace halvenrod::crypto {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Returns 0 to 15, or -1 for anything that is not a hex digit.
int nibble(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_encode(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

Result<void> hex_decode_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return std::unexpected(Error::InvalidLength);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    // Bytes decoded before the bad pair stay in out, so its content is meaningful only on success.
    if (hi < 0 || lo < 0) return std::unexpected(Error::InvalidCharacter);
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return {};
}

Result<Bytes> hex_decode(std::string_view text) {
  // Checked here because the halving below would round an odd length down.
  if (text.size() % 2 != 0) return std::unexpected(Error::InvalidLength);
  Bytes out(text.size() / 2);
  if (auto r = hex_decode_into(text, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace halvenrod::crypto
