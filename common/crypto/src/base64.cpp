/*
 * Turns bytes into base64 text and back, three bytes to four symbols at a time, with a shorter
 * last group. Encoding indexes the alphabet directly, while decoding uses reverse tables built
 * from the same strings at compile time. The decoder validates characters, padding and length
 * before it produces output, so its conversion loop needs no checks and only the unused bits of
 * the last symbol remain to be tested.
 */
#include "common/crypto/base64.hpp"

#include <array>

namespace halvenrod::crypto {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::int8_t kInvalid = -1;

// Maps each byte value to its symbol's index, or to kInvalid. The cast to unsigned char keeps the
// subscript within 0 to 255 where char is signed.
constexpr std::array<std::int8_t, 256> reverse(const char* alphabet) {
  std::array<std::int8_t, 256> t{};
  t.fill(kInvalid);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kStandardReverse = reverse(kStandard);
constexpr auto kUrlSafeReverse = reverse(kUrlSafe);

}  // namespace

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet, Base64Padding padding) {
  const char* table = alphabet == Base64Alphabet::Standard ? kStandard : kUrlSafe;
  const bool pad = padding == Base64Padding::Required;
  std::string out;
  // Exact with padding, an upper bound without: 4 bytes reserve 8 characters, of which the
  // unpadded form uses 6.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs 24 bits and cuts them into four 6-bit indices: "Man" is 0x4d616e, giving 19, 22, 5,
    // 46, or "TWFu".
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte fills two symbols, the last four bits being zero: 0x4d becomes "TQ", plus "==" if
    // padded.
    const std::uint32_t v = bytes[i] << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  const auto& rev = alphabet == Base64Alphabet::Standard ? kStandardReverse : kUrlSafeReverse;

  // Runs first, so a foreign character is reported as such even when length or padding is wrong
  // too.
  for (char ch : text)
    if (ch != '=' && rev[static_cast<unsigned char>(ch)] == kInvalid)
      return std::unexpected(Error::InvalidCharacter);
  // "=" may only form the tail.
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  const std::size_t pad_len = text.size() - data_len;
  if (text.substr(0, data_len).find('=') != std::string_view::npos)
    return std::unexpected(Error::InvalidPadding);

  const std::size_t tail = data_len % 4;  // symbols in the last, partial group
  // A single symbol carries 6 bits, too few for a byte.
  if (tail == 1) return std::unexpected(Error::InvalidLength);
  if (padding == Base64Padding::Required) {
    // Two leftover symbols need two "=", three need one. Full groups take none, so "====" is
    // refused.
    const std::size_t expected_pad = tail == 0 ? 0 : 4 - tail;
    if (pad_len != expected_pad) return std::unexpected(Error::InvalidPadding);
  } else if (pad_len != 0) {
    return std::unexpected(Error::InvalidPadding);
  }

  Bytes out;
  out.reserve(data_len / 4 * 3 + 2);
  std::size_t i = 0;
  // Only called for k below data_len, where the checks above have ruled out "=" and kInvalid.
  auto sym = [&](std::size_t k) { return static_cast<std::uint32_t>(rev[static_cast<unsigned char>(text[k])]); };
  for (; i + 4 <= data_len; i += 4) {
    const std::uint32_t v = (sym(i) << 18) | (sym(i + 1) << 12) | (sym(i + 2) << 6) | sym(i + 3);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  if (tail == 2) {
    // Two symbols hold 12 bits for 8 of data. "TQ==" ends in index 16, whose low four bits are
    // clear, and gives 0x4d; "TR==" ends in 17 and is refused.
    if ((sym(i + 1) & 0x0f) != 0) return std::unexpected(Error::NonCanonical);
    out.push_back(static_cast<std::uint8_t>((sym(i) << 2) | (sym(i + 1) >> 4)));
  } else if (tail == 3) {
    if ((sym(i + 2) & 0x03) != 0) return std::unexpected(Error::NonCanonical);
    const std::uint32_t v = (sym(i) << 18) | (sym(i + 1) << 12) | (sym(i + 2) << 6);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace halvenrod::crypto
