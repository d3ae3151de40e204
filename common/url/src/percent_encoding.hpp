#pragma once
// Percent-encode sets of the URL Standard and percent-decoding. Input is UTF-8; every byte
// of a non-ASCII code point is above U+007E and so is encoded by every set, which makes
// byte-wise encoding the same as encoding the code point's UTF-8 bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace halvenrod::url::detail {

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char c, EncodeSet set) noexcept;
void percent_encode_append(std::string& out, unsigned char c, EncodeSet set);
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);

// "%XX" with two hex digits becomes the byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace halvenrod::url::detail
