/*
 * Parses date-time text into a DateTime and formats it back, with JSON readers and writers on top.
 * The parsers walk a string view from the front: a scanner checks its item, removes it and leaves
 * the rest for the next, while the values gather in Fields and finish applies the calendar rules
 * last. parse_rfc3339 is strict, parse_manifest_date_time allows white space and short numbers,
 * and parse_lenient_date_time retries the strict parser on a repaired copy. A leap second is
 * stored as second 59 with a billion added to the nanoseconds, which format_date_time undoes.
 */
#include "tessellark/records/date_time.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <iterator>
#include <limits>

namespace tessellark {
namespace json = halvenrod::json;
namespace {

using Scan = std::expected<std::string_view, DateTimeError>;

// The fields as the scanners find them; checked for existence only at the end.
struct Fields {
  // The fields are 64 bits wide so that a scanned number can be range-checked before finish
  // narrows it.
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  std::int64_t second = 0;
  std::int64_t nanosecond = 0;
  std::int64_t offset = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Between `min` and `max` ASCII digits.
std::expected<std::int64_t, DateTimeError> number(std::string_view& s, std::size_t min, std::size_t max) {
  // Running out of text and meeting a wrong character are kept apart, because
  // parse_lenient_date_time chooses its repair by that difference.
  if (s.size() < min) return std::unexpected(DateTimeError::TooShort);
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < s.size() && i < max; ++i) {
    if (!is_digit(s[i])) {
      if (i < min) return std::unexpected(DateTimeError::Invalid);
      break;
    }
    // Tested before the multiplication: as long as n is at most (max - 9) / 10, n * 10 plus any
    // digit still fits. Only the signed year, which has no digit limit, can get this far.
    if (n > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::unexpected(DateTimeError::OutOfRange);
    n = n * 10 + (s[i] - '0');
  }
  // The view moves only on success; after an error it still starts at the number.
  s.remove_prefix(i);
  return n;
}

std::optional<DateTimeError> expect_char(std::string_view& s, char c) {
  if (s.empty()) return DateTimeError::TooShort;
  if (s.front() != c) return DateTimeError::Invalid;
  s.remove_prefix(1);
  return std::nullopt;
}

// Unicode white space as the date-time grammar allows it between items.
std::size_t whitespace_length(std::string_view s) {
  if (s.empty()) return 0;
  // Converted to unsigned first, since plain char may be signed and would then never equal a value
  // such as 0xc2.
  auto b = static_cast<unsigned char>(s[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0d)) return 1;
  if (b == 0xc2 && s.size() >= 2) {
    auto c = static_cast<unsigned char>(s[1]);
    return c == 0x85 || c == 0xa0 ? 2 : 0;
  }
  if (b == 0xe1 && s.size() >= 3) {
    return static_cast<unsigned char>(s[1]) == 0x9a && static_cast<unsigned char>(s[2]) == 0x80 ? 3 : 0;
  }
  if (b == 0xe2 && s.size() >= 3) {
    auto c1 = static_cast<unsigned char>(s[1]);
    auto c2 = static_cast<unsigned char>(s[2]);
    if (c1 == 0x80 && (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) return 3;
    if (c1 == 0x81 && c2 == 0x9f) return 3;
    return 0;
  }
  if (b == 0xe3 && s.size() >= 3) {
    return static_cast<unsigned char>(s[1]) == 0x80 && static_cast<unsigned char>(s[2]) == 0x80 ? 3 : 0;
  }
  return 0;
}

// Ends on empty text too, because whitespace_length returns 0 for it.
void trim_start(std::string_view& s) {
  while (std::size_t n = whitespace_length(s)) s.remove_prefix(n);
}

bool starts_with_minus_sign(std::string_view s) { return s.starts_with("\xe2\x88\x92"); }  // U+2212

// Both bounds are inclusive.
std::optional<DateTimeError> check_range(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  if (v < lo || v > hi) return DateTimeError::OutOfRange;
  return std::nullopt;
}

// "." and at least one digit; digits beyond the ninth are read and ignored.
std::optional<DateTimeError> fraction(std::string_view& s, Fields& f) {
  // The fraction is optional: without a dot nothing is consumed and the nanoseconds stay 0.
  if (!s.starts_with('.')) return std::nullopt;
  s.remove_prefix(1);
  // Taken after the dot is gone, so the difference in size below is the number of digits read.
  std::size_t before = s.size();
  auto digits = number(s, 1, 9);
  if (!digits) return digits.error();
  static constexpr std::int64_t kScale[] = {1'000'000'000, 100'000'000, 10'000'000, 1'000'000, 100'000,
                                            10'000,        1'000,       100,        10,        1};
  // Scales by the digit count, 1 to 9, to reach nanoseconds: ".5" is 5 * 100'000'000 = 500'000'000
  // and ".123" is 123 * 1'000'000 = 123'000'000.
  f.nanosecond = *digits * kScale[before - s.size()];
  while (!s.empty() && is_digit(s.front())) s.remove_prefix(1);
  return std::nullopt;
}

// "Z", "z", or a sign (also U+2212), two digits of hours, the separator and two digits of minutes.
template <class Separator>
std::optional<DateTimeError> offset(std::string_view& s, Fields& f, Separator&& separator) {
  if (s.starts_with('Z') || s.starts_with('z')) {
    s.remove_prefix(1);
    f.offset = 0;
    return std::nullopt;
  }
  bool negative = false;
  if (s.empty()) return DateTimeError::TooShort;
  if (s.front() == '+') {
    s.remove_prefix(1);
  } else if (s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  } else if (starts_with_minus_sign(s)) {
    negative = true;
    // U+2212 takes three bytes in UTF-8.
    s.remove_prefix(3);
  } else {
    return DateTimeError::Invalid;
  }
  if (s.size() < 2) return DateTimeError::TooShort;
  if (!is_digit(s[0]) || !is_digit(s[1])) return DateTimeError::Invalid;
  // Any two digits pass here, up to 99; the limit on the whole offset is applied later, by
  // parse_rfc3339 and by finish.
  std::int64_t hours = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  if (auto e = separator(s)) return e;
  if (s.size() < 2) return DateTimeError::TooShort;
  if (!is_digit(s[1])) return DateTimeError::Invalid;
  // Minutes of 60 to 99 are well formed but too large, so they get a different error from a
  // character that is no digit.
  if (s[0] >= '6' && s[0] <= '9') return DateTimeError::OutOfRange;
  if (s[0] < '0' || s[0] > '5') return DateTimeError::Invalid;
  std::int64_t minutes = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  // "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds, and "-05:30" gives -19800.
  std::int64_t seconds = hours * 3600 + minutes * 60;
  f.offset = negative ? -seconds : seconds;
  return std::nullopt;
}

// 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int64_t days_in_month(std::int64_t y, std::int64_t m) {
  static constexpr std::int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, or the index leaves the table. Both parsers check the month's range before
  // they call finish.
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// The calendar and offset checks once every field was scanned.
std::expected<DateTime, DateTimeError> finish(const Fields& f) {
  constexpr std::int64_t kMaxYear = 262143;  // the range a calendar date is kept in
  if (f.year < -kMaxYear || f.year > kMaxYear) return std::unexpected(DateTimeError::OutOfRange);
  // The scanners allow days up to 31 in any month; this is where 30 February, or 29 February in
  // 2023, is refused.
  if (f.day > days_in_month(f.year, f.month)) return std::unexpected(DateTimeError::OutOfRange);
  // Less than a full day either way: 23:59 is 86340 and passes, 24:00 is 86400 and does not.
  if (f.offset <= -86400 || f.offset >= 86400) return std::unexpected(DateTimeError::OutOfRange);
  DateTime dt;
  dt.year = static_cast<std::int32_t>(f.year);
  dt.month = static_cast<std::uint8_t>(f.month);
  dt.day = static_cast<std::uint8_t>(f.day);
  dt.hour = static_cast<std::uint8_t>(f.hour);
  dt.minute = static_cast<std::uint8_t>(f.minute);
  // Second 60 becomes second 59 plus a billion nanoseconds. With the largest fraction that is
  // 1'999'999'999, which still fits in 32 unsigned bits.
  if (f.second == 60) {
    dt.second = 59;
    dt.nanosecond = static_cast<std::uint32_t>(f.nanosecond + 1'000'000'000);
  } else {
    dt.second = static_cast<std::uint8_t>(f.second);
    dt.nanosecond = static_cast<std::uint32_t>(f.nanosecond);
  }
  dt.offset_seconds = static_cast<std::int32_t>(f.offset);
  return dt;
}

// Returns from the enclosing function when the scanner reports an error. The do/while makes the
// expansion a single statement, and expr is evaluated once.
#define TRY_SCAN(expr)                      \
  do {                                      \
    if (auto scan_error_ = (expr)) {        \
      return std::unexpected(*scan_error_); \
    }                                       \
  } while (0)

// Scans a number and stores it only if it lies within lo to hi; otherwise the enclosing function
// returns the error.
#define TRY_NUMBER(out, s, min, max, lo, hi)     \
  do {                                           \
    auto n_ = number(s, min, max);               \
    if (!n_) return std::unexpected(n_.error()); \
    TRY_SCAN(check_range(*n_, lo, hi));          \
    (out) = *n_;                                 \
  } while (0)

std::optional<DateTimeError> date_time_separator(std::string_view& s) {
  if (s.empty()) return DateTimeError::TooShort;
  if (s.front() != 'T' && s.front() != 't' && s.front() != ' ') return DateTimeError::Invalid;
  s.remove_prefix(1);
  return std::nullopt;
}

// A relaxed number: white space before it, and for the year an optional sign with any
// number of digits.
std::expected<std::int64_t, DateTimeError> relaxed_number(std::string_view& s, std::size_t width, bool signed_year) {
  trim_start(s);
  if (signed_year && (s.starts_with('-') || s.starts_with('+'))) {
    bool negative = s.front() == '-';
    s.remove_prefix(1);
    auto n = number(s, 1, std::numeric_limits<std::size_t>::max());
    if (!n) return n;
    // Cannot overflow, since number returns no negative value.
    return negative ? -*n : *n;
  }
  return number(s, 1, width);
}

std::optional<DateTimeError> relaxed_literal(std::string_view& s, char c) {
  trim_start(s);
  return expect_char(s, c);
}

#define TRY_RELAXED(out, s, width, year, lo, hi) \
  do {                                           \
    auto n_ = relaxed_number(s, width, year);    \
    if (!n_) return std::unexpected(n_.error()); \
    TRY_SCAN(check_range(*n_, lo, hi));          \
    (out) = *n_;                                 \
  } while (0)

}  // namespace

std::string_view date_time_error_text(DateTimeError e) noexcept {
  switch (e) {
    case DateTimeError::OutOfRange:
      return "input is out of range";
    case DateTimeError::Impossible:
      return "no possible date and time matching input";
    case DateTimeError::NotEnough:
      return "input is not enough for unique date and time";
    case DateTimeError::Invalid:
      return "input contains invalid characters";
    case DateTimeError::TooShort:
      return "premature end of input";
    case DateTimeError::TooLong:
      return "trailing input";
  }
  // Reached only for a value outside the named cases; it keeps the function from running off its
  // end.
  return "input contains invalid characters";
}

std::expected<DateTime, DateTimeError> parse_rfc3339(std::string_view s) {
  // The date, separator and time up to the seconds take 19 characters. A text of exactly that
  // length passes here and fails in offset with TooShort, which the lenient parser answers by
  // adding "Z".
  if (s.size() < 19) return std::unexpected(DateTimeError::TooShort);
  Fields f;
  TRY_NUMBER(f.year, s, 4, 4, 0, 9999);
  TRY_SCAN(expect_char(s, '-'));
  TRY_NUMBER(f.month, s, 2, 2, 1, 12);
  TRY_SCAN(expect_char(s, '-'));
  TRY_NUMBER(f.day, s, 2, 2, 1, 31);
  TRY_SCAN(date_time_separator(s));
  TRY_NUMBER(f.hour, s, 2, 2, 0, 23);
  TRY_SCAN(expect_char(s, ':'));
  TRY_NUMBER(f.minute, s, 2, 2, 0, 59);
  TRY_SCAN(expect_char(s, ':'));
  TRY_NUMBER(f.second, s, 2, 2, 0, 60);
  TRY_SCAN(fraction(s, f));
  TRY_SCAN(offset(s, f, [](std::string_view& rest) { return expect_char(rest, ':'); }));
  // An RFC 3339 offset has at most 23 hours and 59 minutes.
  if (f.offset < -86340 || f.offset > 86340) return std::unexpected(DateTimeError::OutOfRange);
  if (!s.empty()) return std::unexpected(DateTimeError::TooLong);
  return finish(f);
}

std::expected<DateTime, DateTimeError> parse_manifest_date_time(std::string_view s) {
  Fields f;
  // The limits here are those of a 32-bit integer; finish narrows the year further to its calendar
  // range.
  TRY_RELAXED(f.year, s, 4, true, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  TRY_SCAN(relaxed_literal(s, '-'));
  TRY_RELAXED(f.month, s, 2, false, 1, 12);
  TRY_SCAN(relaxed_literal(s, '-'));
  TRY_RELAXED(f.day, s, 2, false, 1, 31);
  // No white space is trimmed before the separator. A space can itself be the separator, and
  // further spaces are skipped by the hour's scan, but a space followed by "T" fails.
  TRY_SCAN(date_time_separator(s));
  TRY_RELAXED(f.hour, s, 2, false, 0, 23);
  TRY_SCAN(relaxed_literal(s, ':'));
  TRY_RELAXED(f.minute, s, 2, false, 0, 59);
  TRY_SCAN(relaxed_literal(s, ':'));
  TRY_RELAXED(f.second, s, 2, false, 0, 60);
  TRY_SCAN(fraction(s, f));
  trim_start(s);
  // Tested before offset, which would reject the "U" as an invalid sign.
  if (s.size() >= 3 && (s[0] == 'U' || s[0] == 'u') && (s[1] == 'T' || s[1] == 't') && (s[2] == 'C' || s[2] == 'c')) {
    s.remove_prefix(3);
    f.offset = 0;
  } else {
    TRY_SCAN(offset(s, f, [](std::string_view& rest) -> std::optional<DateTimeError> {
      // Any run of colons and white space between the hours and the minutes.
      for (;;) {
        if (rest.starts_with(':')) {
          rest.remove_prefix(1);
        } else if (std::size_t n = whitespace_length(rest)) {
          rest.remove_prefix(n);
        } else {
          return std::nullopt;
        }
      }
    }));
  }
  trim_start(s);
  if (!s.empty()) return std::unexpected(DateTimeError::TooLong);
  return finish(f);
}

std::expected<DateTime, DateTimeError> parse_lenient_date_time(std::string_view text) {
  auto parsed = parse_rfc3339(text);
  if (parsed) return parsed;
  // Kept so that a failed repair reports the error of the text as given, not of the altered copy.
  const DateTimeError first = parsed.error();
  std::string repaired;
  // Without its colon the offset fails as Invalid, because the separator scan meets a digit.
  if (first == DateTimeError::Invalid) {
    // An offset written without its colon: "+0530" becomes "+05:30".
    std::size_t sign = text.find_last_of("+-");
    if (sign == std::string_view::npos) return parsed;
    std::string_view tail = text.substr(sign + 1);
    // Only hours and minutes written as four characters qualify. If the last sign is a hyphen of
    // the date, the tail is longer and the first error stands.
    if (tail.size() != 4) return parsed;
    for (char c : tail) {
      // With ASCII only, the cut two bytes from the end cannot split a character.
      if (static_cast<unsigned char>(c) >= 0x80) return parsed;
    }
    repaired.reserve(text.size() + 1);
    repaired.append(text.substr(0, text.size() - 2)).append(1, ':').append(text.substr(text.size() - 2));
  } else if (first == DateTimeError::TooShort) {
    // No offset at all: taken as UTC.
    repaired.reserve(text.size() + 1);
    // Text cut short elsewhere also comes this way, but "Z" does not complete it: "2024-05-01"
    // plus "Z" is still under 19 characters and the first error is returned.
    repaired.append(text).append(1, 'Z');
  } else {
    return parsed;
  }
  auto again = parse_rfc3339(repaired);
  if (again) return again;
  return std::unexpected(first);
}

std::string format_date_time(const DateTime& dt) {
  std::string out;
  // 35 is the length with a four-digit year, nine fraction digits and a numeric offset: 10 + 1 + 8
  // + 10 + 6.
  out.reserve(35);
  if (dt.year >= 0 && dt.year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", dt.year);
  } else {
    // Years outside 0 to 9999 carry a sign, which the relaxed parser needs to read more than four
    // digits: 10000 becomes "+10000" and -44 becomes "-0044".
    fmt::format_to(std::back_inserter(out), "{:+05}", dt.year);
  }
  std::uint32_t second = dt.second;
  std::uint32_t nano = dt.nanosecond;
  if (nano >= 1'000'000'000) {  // a leap second
    // Turns the stored 59 back into 60.
    second += 1;
    nano -= 1'000'000'000;
  }
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", dt.month, dt.day, dt.hour, dt.minute,
                 second);
  if (nano != 0) {
    // Uses the shortest of three, six or nine digits that loses nothing: 500'000'000 gives ".500"
    // and 123'456'000 gives ".123456".
    if (nano % 1'000'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:03}", nano / 1'000'000);
    } else if (nano % 1'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:06}", nano / 1'000);
    } else {
      fmt::format_to(std::back_inserter(out), ".{:09}", nano);
    }
  }
  if (dt.offset_seconds == 0) {
    out.push_back('Z');
  } else {
    std::int32_t off = dt.offset_seconds;
    out.push_back(off < 0 ? '-' : '+');
    // The sign is already written, so the division works on the magnitude: 19800 gives 5 hours and
    // 330 % 60 = 30 minutes.
    off = std::abs(off);
    fmt::format_to(std::back_inserter(out), "{:02}:{:02}", off / 3600, off / 60 % 60);
  }
  return out;
}

// Has no null case of its own, unlike the lenient reader below, which turns null into an empty
// optional.
json::Result<DateTime> deserialize_manifest_date_time(json::Reader& r) {
  auto text = r.read_string_view(kDateTimeExpected);
  if (!text) return std::unexpected(std::move(text.error()));
  auto dt = parse_manifest_date_time(*text);
  if (!dt) return std::unexpected(r.custom(date_time_error_text(dt.error())));
  return *dt;
}

json::Result<std::optional<DateTime>> deserialize_lenient_date_time(json::Reader& r) {
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<DateTime>();
  auto text = r.read_string_view(kDateTimeExpected);
  if (!text) return std::unexpected(std::move(text.error()));
  auto dt = parse_lenient_date_time(*text);
  if (!dt) return std::unexpected(r.custom(date_time_error_text(dt.error())));
  return std::optional<DateTime>(*dt);
}

void serialize_date_time(json::Writer& w, const DateTime& dt) { w.string(format_date_time(dt)); }

void write_optional_date_time(json::Writer& w, const std::optional<DateTime>& dt) {
  if (dt) {
    serialize_date_time(w, *dt);
  } else {
    w.null();
  }
}

}  // namespace tessellark
