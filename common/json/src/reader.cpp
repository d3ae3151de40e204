// Strict pull reader.
//
// Positions follow serde_json's slice reader so that stored texts keep matching:
// - "position": line and column of the last byte consumed (column = bytes consumed on the
//   line; a consumed line feed starts the next line at column 0). Errors inside strings and
//   numbers, and every error raised about a value that was read (invalid type/value, missing
//   or duplicate field, custom messages), use it: an invalid type is reported after the
//   scalar it describes, a missing field after the closing brace, a duplicate or unknown
//   field right after its key (the colon is only read with the value).
// - "peek position": the position including the byte looked at but not consumed. Structural
//   errors found at a byte use it: "expected value", "expected `,` or `]`", "trailing comma",
//   "trailing characters", "key must be a string", "expected `:`", "recursion limit exceeded",
//   and the EOF messages raised between tokens (at the end of input both positions agree).
// - An invalid type found at '[' or '{' is reported before the bracket (nothing consumed).
// - Invalid UTF-8 in a string is reported after its closing quote.
// A reader over a byte Source behaves exactly like one over memory; a failing Source yields
// its own message without a position. A replayed Value reports the position it was given.
//
// Strings of skipped values (unknown members) are checked for syntax and UTF-8 but, as in
// serde_json, their \u escapes are not checked for surrogate pairing, and skipped arrays and
// objects use serde_json's lighter grammar: a comma before ']' gives "expected value", before
// '}' "key must be a string".

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include "common/json/reader.hpp"
#include "common/text/utf8.hpp"

namespace halvenrod::json {
namespace {

constexpr std::size_t kSourceBuffer = 64 * 1024;

// Messages without their position; error_at appends line and column. A call site uses error when
// the offending byte is already consumed and peek_error when it is only looked at, so moving a ++p
// changes the reported column.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kRecursionExceeded = "recursion limit exceeded";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidNumber = "invalid number";

// Byte classes inside a string: 0 plain ASCII, 1 quote, 2 backslash, 3 control, 4 non-ASCII.
constexpr auto kStringClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 3;
  t['"'] = 1;
  t['\\'] = 2;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 4;
  return t;
}();

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ws(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A parsed number. Only the field named by kind carries the value, the others stay 0. 5 is
// Unsigned and -5 is Signed, while -0 and integers too wide for 64 bits are Float.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return found::unsigned_integer(n.u);
    case Number::Kind::Signed: return found::signed_integer(n.i);
    case Number::Kind::Float: return found::floating(n.f);
  }
  return {};
}

std::string describe(const Value& v) { return found::value(v); }

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  // The span must not be empty: unknown_field and unknown_variant answer that case themselves
  // before they call this.
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    fmt::format_to(std::back_inserter(out), "`{}`", names[i]);
  }
  return out;
}

// Whether a decimal text that from_chars found out of range is too large (rather than too
// small, which reads as zero).
bool too_large(const char* s, const char* e) {
  // Estimates the decimal exponent without evaluating the number. magnitude counts the integer
  // digits from the first non-zero one, or drops by one for each zero between the point and the
  // first non-zero digit: 12.5 gives 2 and 0.001 gives -2.
  if (s < e && *s == '-') ++s;
  long magnitude = 0;
  bool nonzero = false;
  while (s < e && is_digit(*s)) {
    if (*s != '0' || nonzero) {
      nonzero = true;
      ++magnitude;
    }
    ++s;
  }
  if (s < e && *s == '.') {
    ++s;
    while (s < e && is_digit(*s)) {
      if (!nonzero) {
        if (*s != '0') nonzero = true;
        else --magnitude;
      }
      ++s;
    }
  }
  long exp = 0;
  if (s < e && (*s == 'e' || *s == 'E')) {
    ++s;
    bool neg = false;
    if (s < e && (*s == '+' || *s == '-')) neg = *s++ == '-';
    while (s < e && is_digit(*s)) {
      if (exp < 1'000'000'000) exp = exp * 10 + (*s - '0');
      ++s;
    }
    if (neg) exp = -exp;
  }
  // For 1e400 the sum is 1 + 400 = 401, too large; for 1e-400 it is 1 - 400 = -399, too small.
  // from_chars has already refused the number, so it lies far from 1 and the sign of the sum is
  // enough.
  return magnitude + exp > 0;
}

}  // namespace

// Holds the reader's whole state. Over text, p walks the window [begin, end), and fill slides the
// window along a Source. Over a replayed Value there are no bytes: pending points at the value to
// read next, and containers are walked by index. Both modes share the stack of frames. A value is
// read in a fixed order: next_key or next_element announces it through value_pending, enter_value
// takes the colon, a read method consumes the value, and consumed clears the flag.
struct Reader::Impl {
  // ---- bytes (memory or source) ----
  const char* begin = nullptr;  // first byte of the window; `window_start` is its location
  const char* p = nullptr;
  const char* end = nullptr;
  const char* mark = nullptr;  // start of a token being scanned: kept in the window on refill
  Source* source = nullptr;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  bool exhausted = false;
  // Kept once the source fails. From then on error_at returns this message in place of any syntax
  // error, because the end of input that the parser saw was not the real one.
  std::optional<std::string> source_error;
  // Location just before the byte at begin. Lines and columns are not tracked per byte but counted
  // from here when asked for, so fill must advance this before it drops bytes.
  Location window_start{1, 0};

  // ---- replay of a Value ----
  bool replay = false;
  // When false, keys and indexes of a replayed value stay out of path, so errors carry base_path
  // alone.
  bool track_inner = true;
  const Value* pending = nullptr;  // the value to be read next
  Location at;
  std::string base_path;

  // ---- containers being read ----
  struct Frame {
    bool object = false;
    bool first = true;
    bool active = false;         // key or index is part of the path
    bool colon_pending = false;  // object: key read, colon not yet
    bool value_pending = false;  // member/element announced but not read
    std::size_t index = 0;       // array: current element (replay: also current member)
    // object: the current key. A view into the input (or the replayed Value) when it can be;
    // `key` holds a copy when the text was unescaped or the input window moves.
    // (Frames move when the stack grows, so a copy is referred to by the flag, not a view.)
    std::string_view key_view;
    std::string key;
    bool key_owned = false;
    std::string_view current_key() const { return key_owned ? std::string_view(key) : key_view; }
    const Value* container = nullptr;  // replay
  };
  std::vector<Frame> frames;  // frames[0, depth) in use; the rest keep their capacity
  std::size_t depth = 0;
  // Holds the unescaped text of a string that had an escape. string clears it on every call, which
  // is why next_key copies a key out of it.
  std::string scratch;

  // ---------------------------------------------------------------- input
  bool fill() {
    // Brings in more bytes and returns whether there are any. Bytes from mark, or from p if no
    // token is open, move to the front of the buffer and new ones follow. Views into the window do
    // not survive this; p, mark and the keys of open objects are carried over. A false return
    // means the end of input or a failed source, and source_error tells which.
    if (source == nullptr || exhausted) return false;
    const char* keep = mark != nullptr ? mark : p;
    // Keys of open objects may still be views into the window that is about to be overwritten.
    // They are copied now because path needs them for as long as their object is open.
    for (std::size_t i = 0; i < depth; ++i) {
      Frame& f = frames[i];
      if (f.object && !f.key_owned && f.key_view.data() >= begin && f.key_view.data() < end) {
        f.key.assign(f.key_view);
        f.key_owned = true;
      }
    }
    window_start = advance(window_start, begin, keep);
    const auto kept = static_cast<std::size_t>(end - keep);
    const auto p_off = static_cast<std::size_t>(p - keep);
    // With the buffer full and nothing to drop, read would be asked for 0 bytes and its answer
    // taken for the end of input. So 65536 kept bytes make the capacity 131072.
    if (kept == capacity) {
      // One token fills the whole buffer: grow it.
      auto bigger = std::make_unique<char[]>(capacity * 2);
      std::memcpy(bigger.get(), keep, kept);
      buffer = std::move(bigger);
      capacity *= 2;
    } else if (kept > 0 && keep != buffer.get()) {
      std::memmove(buffer.get(), keep, kept);
    }
    begin = buffer.get();
    if (mark != nullptr) mark = begin;
    p = begin + p_off;
    end = begin + kept;
    auto got = source->read(buffer.get() + kept, capacity - kept);
    if (!got) {
      source_error = std::move(got.error());
      exhausted = true;
      return false;
    }
    if (*got == 0) {
      exhausted = true;
      return false;
    }
    end += std::min(*got, capacity - kept);
    return true;
  }

  static Location advance(Location loc, const char* from, const char* to) {
    for (const char* q = from; q < to;) {
      const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(to - q));
      if (nl == nullptr) {
        loc.column += static_cast<std::size_t>(to - q);
        break;
      }
      ++loc.line;
      loc.column = 0;
      q = static_cast<const char*>(nl) + 1;
    }
    return loc;
  }

  // Looks at the next byte without consuming it; -1 means the end of input or a failed source. The
  // unsigned cast keeps a byte of 0xFF from being mistaken for -1.
  int peek_byte() {
    if (p == end && !fill()) return -1;
    return static_cast<unsigned char>(*p);
  }

  // Consumes white space and returns the byte after it, still unconsumed, or -1. Calling it again
  // changes nothing, so peek and the read that follows can both do so.
  int skip_ws() {
    for (;;) {
      while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (!is_ws(c)) return c;
        ++p;
      }
      if (!fill()) return -1;
    }
  }

  // ---------------------------------------------------------------- errors
  Location position() const { return replay ? at : advance(window_start, begin, p); }
  Location peek_position() const { return replay ? at : advance(window_start, begin, p < end ? p + 1 : p); }

  // Builds the path on demand, such as files[2].name. It stops at the first frame that is not
  // active, for instance one whose key is read but whose colon is not; an error there belongs to
  // the container.
  std::string path() const {
    std::string out = base_path;
    for (std::size_t i = 0; i < depth; ++i) {
      const Frame& f = frames[i];
      if (!f.active) break;
      if (f.object) {
        if (!out.empty()) out.push_back('.');
        out.append(f.current_key());
      } else {
        fmt::format_to(std::back_inserter(out), "[{}]", f.index);
      }
    }
    return out;
  }

  Error error_at(std::string_view message, Location loc) const {
    if (source_error) return Error{path(), *source_error};
    return Error{path(), fmt::format("{} at line {} column {}", message, loc.line, loc.column), loc.line, loc.column};
  }
  Error error(std::string_view message) const { return error_at(message, position()); }
  Error peek_error(std::string_view message) const { return error_at(message, peek_position()); }

  // ---------------------------------------------------------------- tokens
  Result<void> literal(std::string_view rest) {
    // The caller has matched the first letter and passes the rest. Each byte is consumed before it
    // is compared, so "nux" is reported at column 3, after the wrong byte.
    ++p;
    for (char want : rest) {
      const int c = peek_byte();
      if (c < 0) return std::unexpected(error(kEofValue));
      ++p;
      if (c != static_cast<unsigned char>(want)) return std::unexpected(error(kExpectedIdent));
    }
    return {};
  }

  // Four hex digits of a \u escape.
  Result<std::uint32_t> hex_escape() {
    // The digits are read by index, so all four have to be in the window first. A source may
    // deliver them in pieces, hence the loop.
    while (end - p < 4) {
      if (!fill()) {
        p = end;
        return std::unexpected(error(kEofString));
      }
    }
    std::uint32_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(p[k]);
      ok = ok && h >= 0;
      v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    p += 4;
    if (!ok) return std::unexpected(error(kInvalidEscape));
    return v;
  }

  // After the backslash. `keep`: decode into scratch and insist on paired surrogates.
  Result<void> escape(bool keep) {
    const int c = peek_byte();
    if (c < 0) return std::unexpected(error(kEofString));
    ++p;
    char out;
    switch (c) {
      case '"': out = '"'; break;
      case '\\': out = '\\'; break;
      case '/': out = '/'; break;
      case 'b': out = '\b'; break;
      case 'f': out = '\f'; break;
      case 'n': out = '\n'; break;
      case 'r': out = '\r'; break;
      case 't': out = '\t'; break;
      case 'u': return unicode_escape(keep);
      default: return std::unexpected(error(kInvalidEscape));
    }
    if (keep) scratch.push_back(out);
    return {};
  }

  Result<void> unicode_escape(bool keep) {
    auto n = hex_escape();
    if (!n) return std::unexpected(std::move(n.error()));
    if (!keep) return {};
    if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(error(kLoneSurrogate));
    if (*n < 0xD800 || *n > 0xDBFF) {
      text::append_utf8(scratch, *n);
      return {};
    }
    for (char want : std::string_view("\\u")) {
      const int c = peek_byte();
      if (c < 0) return std::unexpected(error(kEofString));
      ++p;
      if (c != want) return std::unexpected(error(kEndOfHexEscape));
    }
    auto low = hex_escape();
    if (!low) return std::unexpected(std::move(low.error()));
    if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error(kLoneSurrogate));
    text::append_utf8(scratch, (((*n - 0xD800) << 10) | (*low - 0xDC00)) + 0x10000);
    return {};
  }

  // After the opening quote. With `keep` the text is returned (a view into the window or into
  // `scratch`, valid until the next read); without, only checked.
  Result<std::string_view> string(bool keep) {
    // Scans the text in segments that end at a backslash or at the closing quote. mark is the
    // start of the current segment, and fill keeps everything from there on. Without an escape the
    // result is the single segment, uncopied; otherwise segments and decoded escapes are joined in
    // scratch.
    scratch.clear();
    bool escaped = false;
    // Notes a non-ASCII byte in the current segment, so that pure ASCII segments skip the UTF-8
    // check. bad_utf8 in contrast outlives the segment, as the scan goes on to the closing quote.
    bool high = false;
    bool bad_utf8 = false;
    mark = p;
    // Has to run before mark moves on, since it checks the bytes from mark to p. Cutting at a
    // backslash cannot split a character: multi-byte UTF-8 sequences contain no ASCII bytes.
    auto close_segment = [&] {
      if (high && !text::is_valid_utf8(std::string_view(mark, static_cast<std::size_t>(p - mark)))) bad_utf8 = true;
      high = false;
    };
    for (;;) {
      // Eight bytes at a time while none of them needs a look: quote, backslash, control
      // or non-ASCII. The lowest flagged byte is exact, so the scan resumes right there.
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        constexpr std::uint64_t kHigh = 0x8080808080808080ull;
        const std::uint64_t q = w ^ (kOnes * '"');
        const std::uint64_t b = w ^ (kOnes * '\\');
        // A quote gives a 0 byte in q, and subtracting 1 from it sets the high bit, which ~q lets
        // through; b does the same for the backslash. Subtracting 0x20 sets the high bit for
        // control bytes, and w itself shows the non-ASCII ones. A borrow can wrongly flag only
        // bytes above a true hit, which does no harm as the lowest hit is used.
        const std::uint64_t flagged = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | (w - kOnes * 0x20) | w;
        const std::uint64_t hits = flagged & kHigh;
        if (hits == 0) {
          p += 8;
          continue;
        }
        // Turns the lowest flagged bit into a byte index: a hit in the third byte sets bit 23, and
        // 23 / 8 = 2 bytes are passed over. This takes the low byte of w to be the first in
        // memory, as on a little-endian machine.
        p += static_cast<unsigned>(__builtin_ctzll(hits)) / 8;
        break;
      }
      // The byte loop deals with what stopped the wide scan and with the last few bytes of the
      // window. After a non-ASCII byte it goes back to the wide scan if eight bytes remain.
      bool resume_wide = false;
      while (p < end) {
        const std::uint8_t cls = kStringClass[static_cast<unsigned char>(*p)];
        if (cls == 0) {
          ++p;
        } else if (cls == 4) {
          high = true;
          ++p;
          resume_wide = end - p >= 8;
          if (resume_wide) break;
        } else {
          break;
        }
      }
      if (resume_wide) continue;
      if (p == end) {
        if (fill()) continue;
        mark = nullptr;
        return std::unexpected(error(kEofString));
      }
      const char c = *p;
      if (c == '"') {
        close_segment();
        std::string_view text;
        if (keep) {
          // With an escape, the last segment has yet to join scratch. A view into scratch lasts
          // until the next call of string, one into the window until the next fill.
          if (escaped) {
            scratch.append(mark, p);
            text = scratch;
          } else {
            text = std::string_view(mark, static_cast<std::size_t>(p - mark));
          }
        }
        ++p;
        mark = nullptr;
        if (bad_utf8) return std::unexpected(error(kInvalidCodePoint));
        return text;
      }
      if (c == '\\') {
        close_segment();
        if (keep) scratch.append(mark, p);
        escaped = true;
        ++p;
        if (auto ok = escape(keep); !ok) {
          mark = nullptr;
          return std::unexpected(std::move(ok.error()));
        }
        mark = p;
        continue;
      }
      ++p;
      mark = nullptr;
      return std::unexpected(error(kControlCharacter));
    }
  }

  Result<void> digits() {
    for (;;) {
      while (p < end && is_digit(static_cast<unsigned char>(*p))) ++p;
      if (p < end || !fill()) return {};
    }
  }

  // At '-' or a digit. `skip`: only checked, with serde_json's skipping messages.
  Result<Number> number(bool skip) {
    // Checks the grammar while mark holds the start of the token, then converts. Plain integers
    // come from the significand gathered on the way; numbers with a point or an exponent, and
    // integers that do not fit, go to from_chars, which needs the whole token in the window.
    mark = p;
    auto fail = [&](Error e) -> Result<Number> {
      mark = nullptr;
      return std::unexpected(std::move(e));
    };
    bool negative = false;
    if (*p == '-') {
      negative = true;
      ++p;
    }
    int c = peek_byte();
    std::uint64_t significand = 0;
    bool overflow = false;
    if (c == '0') {
      // A leading zero stands alone: 0 and 0.5 pass, 01 fails at the 1.
      ++p;
      c = peek_byte();
      if (is_digit(c)) return fail(peek_error(kInvalidNumber));
    } else if (c >= '1' && c <= '9') {
      for (;;) {
        if (p == end && !fill()) {
          c = -1;
          break;
        }
        c = static_cast<unsigned char>(*p);
        if (!is_digit(c)) break;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying so that nothing wraps. After 1844674407370955161 a digit 5
        // still fits and gives 18446744073709551615, while a digit 6 does not. overflow then stays
        // set, and the number is read as a float from its text.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        else significand = significand * 10 + d;
        ++p;
      }
    } else if (c < 0) {
      return fail(error(skip ? kInvalidNumber : kEofValue));
    } else {
      ++p;
      return fail(error(kInvalidNumber));
    }
    bool is_float = overflow;
    if (c == '.') {
      is_float = true;
      ++p;
      c = peek_byte();
      if (!is_digit(c)) return fail(peek_error(c < 0 && !skip ? kEofValue : kInvalidNumber));
      if (auto ok = digits(); !ok) return fail(ok.error());
      c = peek_byte();
    }
    if (c == 'e' || c == 'E') {
      is_float = true;
      ++p;
      c = peek_byte();
      if (c == '+' || c == '-') {
        ++p;
        c = peek_byte();
      }
      if (c < 0) return fail(error(skip ? kInvalidNumber : kEofValue));
      ++p;
      if (!is_digit(c)) return fail(error(kInvalidNumber));
      if (auto ok = digits(); !ok) return fail(ok.error());
    }
    Number n;
    // A skipped number is not converted, so 1e999 passes here although reading it gives "number
    // out of range".
    if (skip) {
      mark = nullptr;
      return n;
    }
    if (!is_float) {
      if (!negative) {
        n.kind = Number::Kind::Unsigned;
        n.u = significand;
        mark = nullptr;
        return n;
      }
      // Signed reaches down to -2^63, one further than positive i64 values go up. Negating in
      // unsigned arithmetic avoids overflow: 9223372036854775808 turns into the smallest i64.
      if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
        n.kind = Number::Kind::Signed;
        n.i = static_cast<std::int64_t>(0 - significand);
        mark = nullptr;
        return n;
      }
      // "-0" and negatives beyond i64 are floats, as serde_json reads them.
    }
    n.kind = Number::Kind::Float;
    // from_chars ignores the locale and leaves n.f unchanged when the result is out of range, so a
    // number too small, such as -1e-400, is set to zero below with its sign kept.
    auto res = std::from_chars(mark, p, n.f);
    if (res.ec == std::errc::result_out_of_range) {
      if (too_large(mark, p)) return fail(error(kNumberOutOfRange));
      n.f = negative ? -0.0 : 0.0;
    }
    mark = nullptr;
    return n;
  }

  // ---------------------------------------------------------------- structure
  Frame& top() { return frames[depth - 1]; }

  // Reuses an old frame where there is one, so each field is reset here. emplace_back may move all
  // frames: a Frame reference taken before a push must not be used after it.
  void push(bool object, const Value* container = nullptr) {
    if (frames.size() == depth) frames.emplace_back();
    Frame& f = frames[depth++];
    f.object = object;
    f.first = true;
    f.active = false;
    f.colon_pending = false;
    f.value_pending = false;
    f.index = 0;
    f.key_view = {};
    f.key_owned = false;
    f.container = container;
  }

  // Marks the announced value as read. Without this, open_frame would skip once more and eat what
  // follows. At the top level there is nothing to mark.
  void consumed() {
    if (depth > 0) top().value_pending = false;
  }

  // Before a value is read at the current place: an object member's colon, then its key
  // joins the path.
  Result<void> enter_value() {
    // The read methods call this first. It does nothing for array elements, for the top-level
    // value, or on a second call, so peek followed by a read takes the colon once.
    if (depth == 0) return {};
    Frame& f = top();
    if (!(f.object && f.colon_pending)) return {};
    if (!replay) {
      const int c = skip_ws();
      if (c != ':') return std::unexpected(peek_error(c < 0 ? kEofObject : kExpectedColon));
      ++p;
    }
    f.colon_pending = false;
    // From here on an error about the value names the member, while one raised before the colon
    // names the object.
    f.active = !replay || track_inner;
    return {};
  }

  // serde_json's "peek invalid type": scalars are read to be described, containers are not.
  Error invalid_type_here(std::string_view expected) {
    // Consumes a scalar in order to quote it, so the caller cannot read it afterwards. If the
    // value itself is malformed, that syntax error is returned instead of the type error.
    if (auto ok = enter_value(); !ok) return std::move(ok.error());
    std::string found_text;
    if (replay) {
      if (pending == nullptr) return error(kEofValue);
      found_text = describe(*pending);
      if (pending->kind() != Value::Kind::Array && pending->kind() != Value::Kind::Object) take_pending();
      return invalid_type_found(found_text, expected);
    }
    const int c = skip_ws();
    switch (c) {
      case 'n':
        if (auto ok = literal("ull"); !ok) return std::move(ok.error());
        found_text = found::null();
        break;
      case 't':
        if (auto ok = literal("rue"); !ok) return std::move(ok.error());
        found_text = found::boolean(true);
        break;
      case 'f':
        if (auto ok = literal("alse"); !ok) return std::move(ok.error());
        found_text = found::boolean(false);
        break;
      case '"': {
        ++p;
        auto s = string(true);
        if (!s) return std::move(s.error());
        found_text = found::string(*s);
        break;
      }
      case '[': found_text = found::sequence(); break;
      case '{': found_text = found::map(); break;
      case -1: return peek_error(kEofValue);
      default:
        if (c == '-' || is_digit(c)) {
          auto n = number(false);
          if (!n) return std::move(n.error());
          found_text = describe(*n);
          break;
        }
        return peek_error(kExpectedValue);
    }
    consumed();
    return invalid_type_found(found_text, expected);
  }

  Error invalid_type_found(std::string_view found_text, std::string_view expected) const {
    return error(fmt::format("invalid type: {}, expected {}", found_text, expected));
  }

  const Value* take_pending() {
    const Value* v = pending;
    pending = nullptr;
    consumed();
    return v;
  }

  Result<Type> peek() {
    // Tells the type from the first byte. The value stays unread, but the colon and white space
    // before it are consumed. A 't' means Bool without a look at the rest of the word; a misspelt
    // one fails in the read.
    if (auto ok = enter_value(); !ok) return std::unexpected(std::move(ok.error()));
    if (replay) {
      if (pending == nullptr) return std::unexpected(error(kEofValue));
      switch (pending->kind()) {
        case Value::Kind::Null: return Type::Null;
        case Value::Kind::Bool: return Type::Bool;
        case Value::Kind::Unsigned:
        case Value::Kind::Signed:
        case Value::Kind::Float: return Type::Number;
        case Value::Kind::String: return Type::String;
        case Value::Kind::Array: return Type::Array;
        case Value::Kind::Object: return Type::Object;
      }
    }
    const int c = skip_ws();
    switch (c) {
      case 'n': return Type::Null;
      case 't':
      case 'f': return Type::Bool;
      case '"': return Type::String;
      case '[': return Type::Array;
      case '{': return Type::Object;
      case -1: return std::unexpected(peek_error(kEofValue));
      default:
        if (c == '-' || is_digit(c)) return Type::Number;
        return std::unexpected(peek_error(kExpectedValue));
    }
  }

  // Opens '{' or '[' when allowed; anything else is an invalid type.
  Result<Type> open(std::string_view expected, bool object_ok, bool array_ok) {
    // object_ok and array_ok say which brackets the caller accepts. On success the container
    // counts as read in its parent at once, before its own frame goes on top: after push, consumed
    // would act on the wrong frame.
    if (auto ok = enter_value(); !ok) return std::unexpected(std::move(ok.error()));
    bool object = false;
    if (replay) {
      if (pending != nullptr && ((object_ok && pending->kind() == Value::Kind::Object) ||
                                 (array_ok && pending->kind() == Value::Kind::Array))) {
        object = pending->kind() == Value::Kind::Object;
        if (depth >= static_cast<std::size_t>(kRecursionLimit)) return std::unexpected(error(kRecursionExceeded));
        const Value* v = take_pending();
        push(object, v);
        return object ? Type::Object : Type::Array;
      }
      return std::unexpected(invalid_type_here(expected));
    }
    const int c = skip_ws();
    if ((c == '{' && object_ok) || (c == '[' && array_ok)) {
      object = c == '{';
      if (depth >= static_cast<std::size_t>(kRecursionLimit)) return std::unexpected(peek_error(kRecursionExceeded));
      ++p;
      consumed();
      push(object);
      return object ? Type::Object : Type::Array;
    }
    return std::unexpected(invalid_type_here(expected));
  }

  // The frame of the open container of the wanted kind, with any value the caller left
  // unread skipped, so the next member or element can be read.
  Result<Frame*> open_frame(bool object) {
    // Catches calls in the wrong order, such as next_element while an object is on top. An inner
    // container that was left half read is still on top, so it has to be finished before its
    // parent can go on.
    if (depth == 0 || top().object != object) {
      return std::unexpected(error(object ? "no object is open" : "no array is open"));
    }
    if (top().value_pending) {
      if (auto ok = skip(); !ok) return std::unexpected(std::move(ok.error()));
    }
    Frame& f = top();
    // Between members the key or index is out of the path, so a missing comma is reported for the
    // container itself.
    f.active = false;
    return &f;
  }

  Result<std::optional<std::string_view>> next_key() {
    auto frame = open_frame(true);
    if (!frame) return std::unexpected(std::move(frame.error()));
    Frame& f = **frame;
    f.colon_pending = false;
    if (replay) {
      // index is the member handed out last, so the next one is 0 at first and index + 1 after
      // that. Running past the last member closes the frame, as the closing brace does in text.
      const auto members = f.container->members();
      const std::size_t next = f.first ? 0 : f.index + 1;
      if (next == members.size()) {
        --depth;
        return std::optional<std::string_view>{};
      }
      f.first = false;
      f.index = next;
      const Member& m = members[next];
      f.key_view = m.first.view();
      f.key_owned = false;
      pending = &m.second;
      // A replay has no colon, but enter_value relies on this flag to bring the key into the path.
      f.colon_pending = true;
      f.value_pending = true;
      return std::optional<std::string_view>(f.key_view);
    }
    int c = skip_ws();
    // Comes before the comma test, so an empty object and a normal end both close here. A '}'
    // after a comma is caught further down.
    if (c == '}') {
      ++p;
      --depth;
      return std::optional<std::string_view>{};
    }
    if (c == ',' && !f.first) {
      ++p;
      c = skip_ws();
    } else if (c < 0) {
      return std::unexpected(peek_error(kEofObject));
    } else if (f.first) {
      f.first = false;
    } else {
      return std::unexpected(peek_error(kExpectedObjectCommaOrEnd));
    }
    if (c == '"') {
      ++p;
      auto s = string(true);
      if (!s) return std::unexpected(std::move(s.error()));
      f.key_owned = s->data() == scratch.data();  // unescaped into scratch, which the next string reuses
      if (f.key_owned) f.key.assign(*s);
      f.key_view = *s;
      f.colon_pending = true;
      f.value_pending = true;
      return std::optional<std::string_view>(f.current_key());
    }
    if (c == '}') return std::unexpected(peek_error(kTrailingComma));
    if (c < 0) return std::unexpected(peek_error(kEofValue));
    return std::unexpected(peek_error(kKeyMustBeString));
  }

  Result<bool> next_element() {
    // Moves to the next element and consumes the comma; the element itself is left for a read
    // method. At the end it returns false and closes the frame, so a further call would act on the
    // parent.
    auto frame = open_frame(false);
    if (!frame) return std::unexpected(std::move(frame.error()));
    Frame& f = **frame;
    if (replay) {
      const auto items = f.container->items();
      const std::size_t next = f.first ? 0 : f.index + 1;
      if (next == items.size()) {
        --depth;
        return false;
      }
      f.first = false;
      f.index = next;
      pending = &items[next];
      f.active = track_inner;
      f.value_pending = true;
      return true;
    }
    int c = skip_ws();
    if (c < 0) return std::unexpected(peek_error(kEofList));
    if (c == ']') {
      ++p;
      --depth;
      return false;
    }
    if (f.first) {
      f.first = false;
    } else if (c == ',') {
      ++p;
      c = skip_ws();
      if (c == ']') return std::unexpected(peek_error(kTrailingComma));
      if (c < 0) return std::unexpected(peek_error(kEofValue));
      // The index moves only with a comma: it stays 0 for the first element, and in [10,20] the
      // path at 20 ends in [1].
      ++f.index;
    } else {
      return std::unexpected(peek_error(kExpectedListCommaOrEnd));
    }
    f.active = true;
    f.value_pending = true;
    return true;
  }

  Result<void> end_array() {
    // For callers that take a fixed number of elements. After one element of [1,2] has been read,
    // this fails at the 2 with "trailing characters". An element announced but not read is skipped
    // first, by open_frame.
    auto frame = open_frame(false);
    if (!frame) return std::unexpected(std::move(frame.error()));
    Frame& f = **frame;
    if (replay) {
      if ((f.first ? 0 : f.index + 1) < f.container->items().size()) {
        return std::unexpected(error(kTrailingCharacters));
      }
      --depth;
      return {};
    }
    int c = skip_ws();
    if (c == ']') {
      ++p;
      --depth;
      return {};
    }
    if (c == ',') {
      ++p;
      c = skip_ws();
      return std::unexpected(peek_error(c == ']' ? kTrailingComma : kTrailingCharacters));
    }
    return std::unexpected(peek_error(c < 0 ? kEofList : kTrailingCharacters));
  }

  // ---------------------------------------------------------------- whole values
  Result<void> skip() {
    if (auto ok = enter_value(); !ok) return std::unexpected(std::move(ok.error()));
    if (replay) {
      if (pending == nullptr) return std::unexpected(error(kEofValue));
      take_pending();
      return {};
    }
    // Nesting inside the skipped text counts on top of the open frames, so skipping refuses the
    // same depth as reading.
    auto ok = skip_value(depth);
    if (ok) consumed();
    return ok;
  }

  Result<void> skip_value(std::size_t level) {
    // Checks a value without building it and without pushing frames. An error inside therefore
    // carries the path of the skipped value as a whole, not of a place within it.
    const int c = skip_ws();
    switch (c) {
      case 'n': return literal("ull");
      case 't': return literal("rue");
      case 'f': return literal("alse");
      case '"': {
        ++p;
        auto s = string(false);
        if (!s) return std::unexpected(std::move(s.error()));
        return {};
      }
      case '[':
      case '{': {
        if (level >= static_cast<std::size_t>(kRecursionLimit)) return std::unexpected(peek_error(kRecursionExceeded));
        const bool object = c == '{';
        const char close = object ? '}' : ']';
        ++p;
        int d = skip_ws();
        if (d == close) {
          ++p;
          return {};
        }
        for (;;) {
          if (object) {
            d = skip_ws();
            if (d != '"') return std::unexpected(peek_error(d < 0 ? kEofObject : kKeyMustBeString));
            ++p;
            if (auto s = string(false); !s) return std::unexpected(std::move(s.error()));
            d = skip_ws();
            if (d != ':') return std::unexpected(peek_error(d < 0 ? kEofObject : kExpectedColon));
            ++p;
          }
          if (auto ok = skip_value(level + 1); !ok) return ok;
          d = skip_ws();
          if (d == ',') {
            ++p;
            continue;
          }
          if (d == close) {
            ++p;
            return {};
          }
          if (d < 0) return std::unexpected(peek_error(object ? kEofObject : kEofList));
          return std::unexpected(peek_error(object ? kExpectedObjectCommaOrEnd : kExpectedListCommaOrEnd));
        }
      }
      case -1: return std::unexpected(peek_error(kEofValue));
      default:
        if (c == '-' || is_digit(c)) {
          auto n = number(true);
          if (!n) return std::unexpected(std::move(n.error()));
          return {};
        }
        return std::unexpected(peek_error(kExpectedValue));
    }
  }

  Result<Value> read_value() {
    if (auto ok = enter_value(); !ok) return std::unexpected(std::move(ok.error()));
    if (replay) {
      if (pending == nullptr) return std::unexpected(error(kEofValue));
      return *take_pending();
    }
    Value v;
    if (auto ok = read_value_into(v); !ok) return std::unexpected(std::move(ok.error()));
    return v;
  }

  // Children gather on the work stacks and move into one exact allocation when their
  // container closes, so a large array or object is never regrown.
  std::vector<Value> value_stack;
  // Shared by all levels of nesting: each open container owns the part of the stack from its
  // StackMark's base upwards.
  std::vector<Member> member_stack;

  template <class T>
  struct StackMark {
    // The destructor cuts the stack back to base when the container is done, by success or by
    // error. base is an index because nested containers may make the vector grow and move its
    // elements.
    std::vector<T>& stack;
    std::size_t base;
    ~StackMark() { stack.resize(base); }
  };

  Result<void> read_value_into(Value& v) {
    // Recurses once per nesting level, bounded by the limit that open checks. Using open, next_key
    // and next_element keeps the frames current, so an error deep inside carries its full path.
    // The caller must have run enter_value, as a scalar's colon is not handled here.
    const int c = skip_ws();
    switch (c) {
      case 'n':
        if (auto ok = literal("ull"); !ok) return ok;
        break;
      case 't':
      case 'f':
        if (auto ok = literal(c == 't' ? "rue" : "alse"); !ok) return ok;
        v = Value::from_bool(c == 't');
        break;
      case '"': {
        ++p;
        auto s = string(true);
        if (!s) return std::unexpected(std::move(s.error()));
        v = Value::from_string(*s);
        break;
      }
      case '[': {
        if (auto b = open("any value", false, true); !b) return std::unexpected(std::move(b.error()));
        const StackMark<Value> held{value_stack, value_stack.size()};
        for (;;) {
          auto more = next_element();
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) {
            // open has already marked this array as read in its parent, so the function returns
            // here without calling consumed. held then drops the moved-out elements.
            v = Value::array_from(value_stack.data() + held.base, value_stack.size() - held.base);
            return {};
          }
          if (auto ok = enter_value(); !ok) return ok;
          Value item;
          if (auto ok = read_value_into(item); !ok) return ok;
          value_stack.push_back(std::move(item));
        }
      }
      case '{': {
        if (auto b = open("any value", true, false); !b) return std::unexpected(std::move(b.error()));
        const StackMark<Member> held{member_stack, member_stack.size()};
        for (;;) {
          auto key = next_key();
          if (!key) return std::unexpected(std::move(key.error()));
          if (!*key) {
            v = Value::object_from(member_stack.data() + held.base, member_stack.size() - held.base);
            return {};
          }
          // Copied before reading on, because the key is a view that the next string or refill may
          // overwrite.
          Text name(**key);
          if (auto ok = enter_value(); !ok) return ok;
          Value item;
          if (auto ok = read_value_into(item); !ok) return ok;
          member_stack.push_back(Member{std::move(name), std::move(item)});
        }
      }
      case -1: return std::unexpected(peek_error(kEofValue));
      default:
        if (c == '-' || is_digit(c)) {
          auto n = number(false);
          if (!n) return std::unexpected(std::move(n.error()));
          switch (n->kind) {
            case Number::Kind::Unsigned: v = Value::from_u64(n->u); break;
            case Number::Kind::Signed: v = Value::from_i64(n->i); break;
            case Number::Kind::Float: v = Value::from_f64(n->f); break;
          }
          break;
        }
        return std::unexpected(peek_error(kExpectedValue));
    }
    consumed();
    return {};
  }

  // ---------------------------------------------------------------- scalars
  Result<bool> take_null() {
    // Returns false and leaves the value unread if it is not null, so the caller can go on to read
    // it as another type. The end of input gives false as well, and the read that follows reports
    // it.
    if (auto ok = enter_value(); !ok) return std::unexpected(std::move(ok.error()));
    if (replay) {
      if (pending == nullptr || pending->kind() != Value::Kind::Null) return false;
      take_pending();
      return true;
    }
    if (skip_ws() != 'n') return false;
    if (auto ok = literal("ull"); !ok) return std::unexpected(std::move(ok.error()));
    consumed();
    return true;
  }

  Result<bool> read_bool() {
    if (auto ok = enter_value(); !ok) return std::unexpected(std::move(ok.error()));
    if (replay) {
      if (pending == nullptr || pending->kind() != Value::Kind::Bool) return std::unexpected(invalid_type_here("a boolean"));
      return take_pending()->boolean();
    }
    const int c = skip_ws();
    if (c != 't' && c != 'f') return std::unexpected(invalid_type_here("a boolean"));
    if (auto ok = literal(c == 't' ? "rue" : "alse"); !ok) return std::unexpected(std::move(ok.error()));
    consumed();
    return c == 't';
  }

  Result<std::string_view> read_string_view(std::string_view expected) {
    // The view points into the window, into scratch or into the replayed Value; in the first two
    // cases it lasts only until the next read.
    if (auto ok = enter_value(); !ok) return std::unexpected(std::move(ok.error()));
    if (replay) {
      if (pending == nullptr || pending->kind() != Value::Kind::String) return std::unexpected(invalid_type_here(expected));
      return take_pending()->str();
    }
    if (skip_ws() != '"') return std::unexpected(invalid_type_here(expected));
    ++p;
    auto s = string(true);
    if (s) consumed();
    return s;
  }

  Result<Number> read_number(std::string_view expected) {
    if (auto ok = enter_value(); !ok) return std::unexpected(std::move(ok.error()));
    if (replay) {
      if (pending == nullptr) return std::unexpected(invalid_type_here(expected));
      Number n;
      switch (pending->kind()) {
        case Value::Kind::Unsigned: n.kind = Number::Kind::Unsigned; n.u = pending->u(); break;
        case Value::Kind::Signed: n.kind = Number::Kind::Signed; n.i = pending->i(); break;
        case Value::Kind::Float: n.kind = Number::Kind::Float; n.f = pending->f(); break;
        default: return std::unexpected(invalid_type_here(expected));
      }
      take_pending();
      return n;
    }
    const int c = skip_ws();
    if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type_here(expected));
    auto n = number(false);
    if (n) consumed();
    return n;
  }

  // An integer within [lo, hi]; floats are an invalid type, integers out of range an
  // invalid value.
  template <class T>
  Result<T> read_integer(std::string_view expected) {
    auto n = read_number(expected);
    if (!n) return std::unexpected(std::move(n.error()));
    // Bounds are held in the widest type of each sign, so no comparison mixes signs. For u8, hi is
    // 255 and lo is 0: 256 is an invalid value, and so is -1, since a Signed number is below 0.
    constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    constexpr auto hi = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    switch (n->kind) {
      case Number::Kind::Unsigned:
        if (n->u <= hi) return static_cast<T>(n->u);
        break;
      case Number::Kind::Signed:
        if (n->i >= lo) return static_cast<T>(n->i);
        break;
      // The form decides, not the value: 1.0 is refused because its point makes it a Float. The
      // same goes for -0 and for integers beyond 64 bits.
      case Number::Kind::Float: return std::unexpected(invalid_type_found(describe(*n), expected));
    }
    return std::unexpected(error(fmt::format("invalid value: {}, expected {}", describe(*n), expected)));
  }
};

// ------------------------------------------------------------------ Reader

Reader::Reader(std::string_view bytes) : impl_(std::make_unique<Impl>()) {
  // Borrows the bytes without copying them; they must outlive the reader and the views it hands
  // out.
  impl_->begin = bytes.data();
  impl_->p = bytes.data();
  impl_->end = bytes.data() + bytes.size();
}

Reader::Reader(Source& source) : impl_(std::make_unique<Impl>()) {
  impl_->source = &source;
  impl_->capacity = kSourceBuffer;
  impl_->buffer = std::make_unique<char[]>(kSourceBuffer);
  // Starts with an empty window, so nothing is taken from the source before the first read calls
  // fill.
  impl_->begin = impl_->p = impl_->end = impl_->buffer.get();
}

Reader::Reader(const Value& value, Location at, std::string base_path, bool track_inner_path)
    : impl_(std::make_unique<Impl>()) {
  // Borrows the Value, which must outlive the reader. The window pointers stay null, as a replay
  // does not touch bytes.
  impl_->replay = true;
  impl_->pending = &value;
  impl_->at = at;
  impl_->base_path = std::move(base_path);
  impl_->track_inner = track_inner_path;
}

Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;

Result<Type> Reader::peek() { return impl_->peek(); }
Result<bool> Reader::take_null() { return impl_->take_null(); }
Result<bool> Reader::read_bool() { return impl_->read_bool(); }

Result<std::string> Reader::read_string() {
  auto s = impl_->read_string_view("a string");
  if (!s) return std::unexpected(std::move(s.error()));
  return std::string(*s);
}

Result<std::string_view> Reader::read_string_view(std::string_view expected) {
  return impl_->read_string_view(expected);
}

Result<std::uint64_t> Reader::read_u64() { return impl_->read_integer<std::uint64_t>("u64"); }
Result<std::uint32_t> Reader::read_u32() { return impl_->read_integer<std::uint32_t>("u32"); }
Result<std::uint16_t> Reader::read_u16() { return impl_->read_integer<std::uint16_t>("u16"); }
Result<std::uint8_t> Reader::read_u8() { return impl_->read_integer<std::uint8_t>("u8"); }
Result<std::int64_t> Reader::read_i64() { return impl_->read_integer<std::int64_t>("i64"); }
Result<std::int32_t> Reader::read_i32() { return impl_->read_integer<std::int32_t>("i32"); }

Result<double> Reader::read_f64() {
  auto n = impl_->read_number("f64");
  if (!n) return std::unexpected(std::move(n.error()));
  // Integers are accepted too; beyond 2^53 the conversion may round them.
  switch (n->kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n->u);
    case Number::Kind::Signed: return static_cast<double>(n->i);
    case Number::Kind::Float: return n->f;
  }
  return n->f;
}

Result<Value> Reader::read_value() { return impl_->read_value(); }
Result<void> Reader::skip() { return impl_->skip(); }

Result<void> Reader::begin_object(std::string_view expected) {
  auto t = impl_->open(expected, true, false);
  if (!t) return std::unexpected(std::move(t.error()));
  return {};
}

Result<std::optional<std::string_view>> Reader::next_key() { return impl_->next_key(); }

Result<void> Reader::begin_array(std::string_view expected) {
  auto t = impl_->open(expected, false, true);
  if (!t) return std::unexpected(std::move(t.error()));
  return {};
}

Result<bool> Reader::next_element() { return impl_->next_element(); }
Result<void> Reader::end_array() { return impl_->end_array(); }

Result<Type> Reader::begin_object_or_array(std::string_view expected) { return impl_->open(expected, true, true); }

Result<void> Reader::finish() {
  // To be called after the top-level value: only white space may follow it. A replay holds a
  // single value, so there is no trailing text to check.
  if (impl_->replay) return {};
  const int c = impl_->skip_ws();
  if (c >= 0) return std::unexpected(impl_->peek_error(kTrailingCharacters));
  // skip_ws gives -1 for a true end and for a failed source alike. Without this test a read
  // failure after the value would pass as success.
  if (impl_->source_error) return std::unexpected(Error{impl_->path(), *impl_->source_error});
  return {};
}

Error Reader::invalid_type(std::string_view expected) { return impl_->invalid_type_here(expected); }

Error Reader::invalid_type_found(std::string_view found, std::string_view expected) {
  return impl_->invalid_type_found(found, expected);
}

Error Reader::invalid_value(std::string_view found, std::string_view expected) {
  return impl_->error(fmt::format("invalid value: {}, expected {}", found, expected));
}

Error Reader::invalid_length(std::size_t length, std::string_view expected) {
  return impl_->error(fmt::format("invalid length {}, expected {}", length, expected));
}

// Best raised once next_key has returned empty: the object's frame is closed by then, and the path
// names the object itself.
Error Reader::missing_field(std::string_view name) { return impl_->error(fmt::format("missing field `{}`", name)); }

Error Reader::duplicate_field(std::string_view name) {
  // Raised between next_key and the read of the value, the key is not yet in the path: the message
  // names the key, the path its object.
  return impl_->error(fmt::format("duplicate field `{}`", name));
}

Error Reader::unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return impl_->error(fmt::format("unknown field `{}`, there are no fields", name));
  return impl_->error(fmt::format("unknown field `{}`, expected {}", name, one_of(expected)));
}

Error Reader::unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return impl_->error(fmt::format("unknown variant `{}`, there are no variants", name));
  return impl_->error(fmt::format("unknown variant `{}`, expected {}", name, one_of(expected)));
}

Error Reader::custom(std::string_view message) { return impl_->error(message); }

std::string Reader::path() const { return impl_->path(); }

Location Reader::location() const { return impl_->position(); }

Result<Value> parse(std::string_view bytes) {
  // Reads exactly one value and refuses text after it. Empty or blank input fails with "EOF while
  // parsing a value".
  Reader r(bytes);
  auto v = r.read_value();
  if (!v) return v;
  if (auto end = r.finish(); !end) return std::unexpected(std::move(end.error()));
  return v;
}

}  // namespace halvenrod::json
