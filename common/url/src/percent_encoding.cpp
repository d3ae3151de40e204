/*
 * Decides which bytes have to be escaped in a given part of a URL, escapes them and reverses the
 * escaping. in_encode_set makes the choice, and the append functions apply it byte by byte to the
 * caller's string, while percent_decode works without regard to any set.
 */
#include "percent_encoding.hpp"

namespace halvenrod::url::detail {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) noexcept {
  // The sets nest: C0 control < fragment; C0 control < query < special-query;
  // query < path < userinfo.
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      // Builds on the smaller set, so a character added to Query also applies to SpecialQuery,
      // Path and Userinfo.
      return in_encode_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_encode_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return in_encode_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void percent_encode_append(std::string& out, unsigned char c, EncodeSet set) {
  // '%' is in none of the sets, so escapes already in the text pass through: "%20" does not become
  // "%2520".
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  // The high half comes first: 0xe9 gives "%E9".
  out += kDigits[c >> 4];
  out += kDigits[c & 0x0f];
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char c : bytes) percent_encode_append(out, static_cast<unsigned char>(c), set);
}

// Incomplete escapes such as "%z1" are copied as they stand. The result can hold any byte value,
// including 0, so parse_host checks the characters after decoding.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace halvenrod::url::detail
