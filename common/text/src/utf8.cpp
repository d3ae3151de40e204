/*
 * Decodes, checks, encodes and splits UTF-8 text without shared state. Strict decoding, lossy
 * decoding, trimming and splitting all walk the bytes through next_utf8, and differ in what they
 * do when it answers length 0: refuse, replace, stop or keep the byte. Modified UTF-8 has its own
 * decoder, which first collects UTF-16 units and then joins surrogate pairs. append_utf8 is the
 * reverse direction, one code point at a time.
 */
#include "common/text/utf8.hpp"

namespace halvenrod::text {
namespace {

// Decodes one strict UTF-8 sequence at `pos`; answers the code point and its length, or a
// length of 0 for an invalid start. `valid_prefix` is how many bytes formed a valid prefix
// of a longer sequence (what lossy decoding replaces as one unit).
struct Step {
  char32_t c = 0;
  std::size_t length = 0;
  // Counts the lead byte as well, and equals `length` on success.
  std::size_t valid_prefix = 0;
};

// `pos` must be below s.size(), since the first byte is read without a check. Later bytes are
// checked against the end.
Step next_utf8(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, 1};
  std::size_t need = 0;
  char32_t c = 0;
  // Bounds for the second byte only; narrowing them is enough to refuse overlong forms, surrogates
  // and values above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 are left out because they could only encode values below 0x80, which have a one-byte
  // form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    // E0 followed by a byte below A0 would encode a value below U+0800, which fits in two bytes.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    // F0 90 starts at U+10000, the first value that needs four bytes, and F4 8F ends at U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte or an impossible lead byte has no valid prefix, so callers that go
    // on must step one byte themselves.
    return {0, 0, 0};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) return {0, 0, i};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char low = i == 1 ? lo : 0x80;
    const unsigned char high = i == 1 ? hi : 0xBF;
    // The offending byte is not counted, so decoding can start again at it: for E2 82 followed by
    // "x" this answers a prefix of 2, and the "x" survives.
    if (b < low || b > high) return {0, 0, i};
    // Each continuation byte adds six bits: D0 9C gives 0x10, then 0x10 << 6 | 0x1C = U+041C.
    c = (c << 6) | (b & 0x3F);
  }
  return {c, need + 1, need + 1};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = next_utf8(bytes, pos);
    if (step.length == 0) return false;
    pos += step.length;
  }
  return true;
}

std::optional<std::vector<char32_t>> decode_utf8(std::string_view bytes) {
  std::vector<char32_t> out;
  // A code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = next_utf8(bytes, pos);
    if (step.length == 0) return std::nullopt;
    out.push_back(step.c);
    pos += step.length;
  }
  return out;
}

std::optional<std::vector<char32_t>> decode_modified_utf8(std::string_view bytes) {
  std::vector<char32_t> units;  // UTF-16 code units
  units.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    // Checks the bounds as well as the continuation pattern; `bits(i)` reads unchecked and may be
    // used only after `cont(i)` held.
    const auto cont = [&](std::size_t i) {
      return pos + i < bytes.size() && (static_cast<unsigned char>(bytes[pos + i]) & 0xC0) == 0x80;
    };
    const auto bits = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[pos + i]) & 0x3F); };
    // A raw 0 byte matches no branch and is refused, as are four-byte lead bytes.
    if (b0 >= 0x01 && b0 < 0x80) {
      units.push_back(b0);
      pos += 1;
    } else if ((b0 & 0xE0) == 0xC0 && cont(1)) {
      const char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
      // Two bytes carry U+0080..U+07FF, and U+0000 in the one form Java writes it.
      if (c != 0 && c < 0x80) return std::nullopt;
      units.push_back(c);
      pos += 2;
    } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
      // Smaller values are overlong. Surrogates are let through here because the second pass pairs
      // them.
      if (c < 0x800) return std::nullopt;
      units.push_back(c);
      pos += 3;
    } else {
      return std::nullopt;
    }
  }
  std::vector<char32_t> out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      // The extra increment below steps over the low half.
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

// The ranges choose only the length; the caller must pass a scalar value, since a surrogate is not
// refused. U+1F600 takes the last branch and gives F0 9F 98 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(const std::vector<char32_t>& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = next_utf8(bytes, pos);
    if (step.length != 0) {
      out.append(bytes.substr(pos, step.length));
      pos += step.length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Advancing by at least one byte keeps the loop moving; a longer valid prefix is swallowed
      // whole and gives a single replacement.
      pos += step.valid_prefix == 0 ? 1 : step.valid_prefix;
    }
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the caller's bytes and must not outlive them. Text that is all white
// space is used up by the front loop and gives an empty view.
std::string_view trim_unicode_whitespace(std::string_view text) {
  // Front: step over white-space characters one sequence at a time.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Step step = next_utf8(text, begin);
    if (step.length == 0 || !is_unicode_whitespace(step.c)) break;
    begin += step.length;
  }
  // Back: find the start of each last sequence by skipping continuation bytes.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Step step = next_utf8(text, start);
    // The sequence found must end exactly at `end`; otherwise the tail is broken or holds stray
    // continuation bytes, and it is kept.
    if (step.length != end - start || !is_unicode_whitespace(step.c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string> out;
  // `piece` marks where the current piece starts and `pos` runs ahead of it; they are equal right
  // after a separator, which is how empty pieces are recognised.
  std::size_t piece = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Step step = next_utf8(text, pos);
    // A byte that starts no valid sequence is part of a piece, never a separator.
    if (step.length == 0 || !is_unicode_whitespace(step.c)) {
      pos += step.length == 0 ? 1 : step.length;
      continue;
    }
    if (pos > piece) out.emplace_back(text.substr(piece, pos - piece));
    pos += step.length;
    piece = pos;
  }
  // Text that does not end in white space leaves its last piece open, so it is added here.
  if (pos > piece) out.emplace_back(text.substr(piece, pos - piece));
  return out;
}

}  // namespace halvenrod::text
