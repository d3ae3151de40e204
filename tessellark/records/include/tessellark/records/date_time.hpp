#pragma once
// RFC 3339 date-times with their UTC offset, as the game maker writes them.
//
// Two readers: the version manifest's relaxed form (white space, "UTC", an offset without
// its colon) and the version document's lenient reader (strict RFC 3339 plus two repairs:
// an offset without its colon and a missing offset, taken as UTC).

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace tessellark {

struct DateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;   // 1..12
  std::uint8_t day = 1;     // 1..31, an existing date
  std::uint8_t hour = 0;    // 0..23
  std::uint8_t minute = 0;  // 0..59
  std::uint8_t second = 0;  // 0..59; a leap second is 59 with nanosecond >= 1'000'000'000
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east positive, |offset| <= 86399; kept as written
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

enum class DateTimeError : std::uint8_t { OutOfRange, Impossible, NotEnough, Invalid, TooShort, TooLong };

// "input is out of range", "input contains invalid characters", ...
std::string_view date_time_error_text(DateTimeError e) noexcept;

// Relaxed RFC 3339 of the version manifest; repairs nothing.
std::expected<DateTime, DateTimeError> parse_manifest_date_time(std::string_view text);
// Strict RFC 3339.
std::expected<DateTime, DateTimeError> parse_rfc3339(std::string_view text);
// Strict RFC 3339 with one repair: an offset without its colon, or no offset at all (UTC).
std::expected<DateTime, DateTimeError> parse_lenient_date_time(std::string_view text);

// "2024-05-01T10:00:00Z", "...:00.500+05:30": fraction only when not zero (3, 6 or 9 digits).
std::string format_date_time(const DateTime& dt);

inline constexpr std::string_view kDateTimeExpected = "an RFC 3339 formatted date and time string";

// A version-manifest date-time (a JSON string, required).
halvenrod::json::Result<DateTime> deserialize_manifest_date_time(halvenrod::json::Reader& r);
// A version-document date-time: null gives none.
halvenrod::json::Result<std::optional<DateTime>> deserialize_lenient_date_time(halvenrod::json::Reader& r);
void serialize_date_time(halvenrod::json::Writer& w, const DateTime& dt);
// The text, or null for none.
void write_optional_date_time(halvenrod::json::Writer& w, const std::optional<DateTime>& dt);

}  // namespace tessellark
