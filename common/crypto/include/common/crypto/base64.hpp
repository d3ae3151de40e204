#pragma once
// Base64 of RFC 4648: the standard alphabet ("+", "/") and the URL-safe one ("-", "_").
// Decoding is canonical: it refuses characters outside the alphabet (white space too),
// padding other than the mode asks for, and non-zero unused bits in the last symbol, so
// that every accepted text is the one encode() would produce for the decoded bytes.

#include <string>
#include <string_view>

#include "common/crypto/bytes.hpp"
#include "common/crypto/error.hpp"

namespace halvenrod::crypto {

enum class Base64Alphabet : std::uint8_t { Standard, UrlSafe };
enum class Base64Padding : std::uint8_t {
  Required,   // "=" up to a multiple of four characters, exactly as many as needed
  Forbidden,  // no "=" at all
};

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          Base64Padding padding = Base64Padding::Required);
inline std::string base64_encode(std::string_view text,
                                 Base64Alphabet alphabet = Base64Alphabet::Standard,
                                 Base64Padding padding = Base64Padding::Required) {
  return base64_encode(as_bytes(text), alphabet, padding);
}

Result<Bytes> base64_decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding);

// The two forms in use: standard with padding, URL-safe without.
inline Result<Bytes> base64_decode_standard(std::string_view text) {
  return base64_decode(text, Base64Alphabet::Standard, Base64Padding::Required);
}
inline Result<Bytes> base64_decode_url_unpadded(std::string_view text) {
  return base64_decode(text, Base64Alphabet::UrlSafe, Base64Padding::Forbidden);
}
inline std::string base64_encode_url_unpadded(ByteView bytes) {
  return base64_encode(bytes, Base64Alphabet::UrlSafe, Base64Padding::Forbidden);
}

}  // namespace halvenrod::crypto
