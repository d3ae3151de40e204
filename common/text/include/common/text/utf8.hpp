#pragma once
// Unicode text as the launcher meets it in game files: strict UTF-8, the game's modified
// UTF-8 (Java's string encoding in its binary tag format), lossy decoding of process output,
// and the white-space test used when trimming.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvenrod::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The code points of strict UTF-8, or nothing.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view bytes);

// Modified UTF-8: C0 80 for U+0000 and supplementary characters as two 3-byte surrogate
// halves. An unpaired surrogate has no UTF-8 form and gives nothing.
std::optional<std::vector<char32_t>> decode_modified_utf8(std::string_view bytes);

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(const std::vector<char32_t>& chars);

// Invalid sequences become U+FFFD, one per maximal invalid part (as most decoders do).
std::string decode_utf8_lossy(std::string_view bytes);

// Unicode's White_Space property.
bool is_unicode_whitespace(char32_t c);

// Removes Unicode white space at both ends of UTF-8 text (which must be valid).
std::string_view trim_unicode_whitespace(std::string_view text);

// The pieces of UTF-8 text between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string> split_unicode_whitespace(std::string_view text);

}  // namespace halvenrod::text
