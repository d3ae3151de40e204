/*
 * Turns the host part of a URL into a Host with a kind, a serialised text and, for IP addresses,
 * the numeric value. parse_host chooses the route: an opening bracket leads to the IPv6 parser,
 * the opaque flag to a character check and percent-encoding. Other input is percent-decoded and
 * lower-cased, then read as IPv4 if its last label looks numeric and kept as a domain if not. The
 * text of an IP address is rebuilt from its numbers, so different spellings of one address give
 * the same text.
 */
#include "host.hpp"

#include <optional>
#include <vector>

#include "percent_encoding.hpp"

namespace halvenrod::url::detail {
namespace {

// '%' is not in this list, so opaque hosts may carry percent escapes; the domain check below adds
// it.
bool is_forbidden_host_code_point(unsigned char c) noexcept {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) noexcept {
  // Domains have been percent-decoded before this test, so a '%' still present comes from a
  // malformed escape or from "%25", and both are refused.
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked c with is_hex_digit: anything else falls through to the last line
// and gives a meaningless number.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The result has at least one part, which is why callers may use parts.back() unchecked: "" gives
// one empty part, "a." gives "a" and "". The parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser: decimal, "0x" hex or leading-zero octal. Values beyond 2^32 are
// clamped, which keeps every later range check exact.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // The "0x" test has to come before the leading-zero test, or "0x10" would be read as octal and
  // fail at the 'x'. The size checks leave a lone "0" as a decimal zero.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // Reached by a bare "0x", which counts as zero.
  if (input.empty()) return 0;
  // 2^40 lies above 2^32, the largest limit in parse_ipv4, so a clamped value still fails there.
  // 2^40 * 16 + 15 also fits in 64 bits, so the loop cannot overflow on long input.
  constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && is_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix != 16 && c >= '0' && c <= (radix == 8 ? '7' : '9')) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kClamp) value = kClamp;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_dots(input);
  // One trailing dot is ignored, so "1.2.3.4." still counts as numeric.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(ParseError::InvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(ParseError::InvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(ParseError::InvalidIpv4);
  // The last number fills the bytes the others leave over. For "1.2" there are two numbers, so the
  // limit is 2^(8 * 3) = 2^24, and the address is 2 + (1 << 24), or 1.0.0.2.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(ParseError::InvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::expected<std::array<std::uint16_t, 8>, ParseError> parse_ipv6(std::string_view input) {
  const auto fail = std::unexpected(ParseError::InvalidIpv6);
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Positions past the end give -1, so the look-ahead below needs no bounds checks.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // Remembers the index just after the "::" gap; the gap itself takes up one piece.
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return fail;
    if (at(p) == ':') {
      // A second "::" would leave the length of each gap undecided.
      if (compress) return fail;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address in the last two pieces.
      if (length == 0) return fail;
      // The hex loop has already consumed the first decimal digits, so step back and read them
      // again in base 10.
      p -= length;
      if (piece_index > 6) return fail;
      std::size_t numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (at(p) == -1 || at(p) < '0' || at(p) > '9') return fail;
        while (at(p) != -1 && at(p) >= '0' && at(p) <= '9') {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // Refuses leading zeros such as "01".
            return fail;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail;
          ++p;
        }
        // Two decimal numbers make up one piece: 192 and 168 give 192 * 256 + 168 = 0xc0a8.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", is an error; in "1::" the next character is the
      // second colon, so it passes.
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces read after the gap to the end and leaves zeros between. For "::1" the gap
    // index is 1 and piece_index is 2, so one swap takes the 1 from address[1] to address[7].
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail;
  }
  return address;
}

std::expected<Host, ParseError> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
      return std::unexpected(ParseError::InvalidHost);
  Host host;
  host.kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
  percent_encode_append(host.text, input, EncodeSet::C0Control);
  return host;
}

// Domain to ASCII for ASCII input, where the IDNA mapping reduces to lower-casing. Anything
// that would need the Unicode tables (non-ASCII text, Punycode labels) is refused.
std::expected<std::string, ParseError> domain_to_ascii(std::string domain) {
  for (char& c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::unexpected(ParseError::UnsupportedDomain);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Runs after lower-casing, so that "XN--" is caught as well.
  for (auto label : split_dots(domain))
    if (label.starts_with("xn--")) return std::unexpected(ParseError::UnsupportedDomain);
  if (domain.empty()) return std::unexpected(ParseError::InvalidHost);
  for (char c : domain)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return std::unexpected(ParseError::InvalidHost);
  return domain;
}

}  // namespace

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
  // keeps the first of two equal runs.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written one colon, so a second completes the "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (pieces[i] >> shift) & 0xf;
      // Leading zeros are dropped, but the last digit is written in any case: 0x00a0 gives "a0"
      // and 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kDigits[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::unexpected(ParseError::InvalidIpv6);
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::unexpected(pieces.error());
    Host host;
    host.kind = HostKind::Ipv6;
    host.ipv6 = *pieces;
    host.text = serialize_ipv6(*pieces);
    return host;
  }
  if (is_opaque) return parse_opaque_host(input);

  // Decoding comes before the checks, so an escaped "%2F" is refused just like a plain '/'.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::unexpected(ascii.error());
  Host host;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    host.kind = HostKind::Ipv4;
    host.ipv4 = *address;
    host.text = serialize_ipv4(*address);
    return host;
  }
  host.kind = HostKind::Domain;
  host.text = std::move(*ascii);
  return host;
}

}  // namespace halvenrod::url::detail
