/*
 * Pins down two date readers and their JSON counterparts by comparing either the rewritten date or
 * the error text with a table row. One helper folds success and failure into a single string, so
 * accepted and refused inputs share a table. The JSON test then checks what the tables cannot: how
 * null is treated and which line and column an error carries.
 */
#include "tessellark/records/date_time.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessellark {
namespace {

// The error branch returns first, so the result is dereferenced only when it holds a date. Success
// is compared through the formatter, so each accepted row tests the writer too.
std::string outcome(const std::expected<DateTime, DateTimeError>& r) {
  if (!r) return std::string(date_time_error_text(r.error()));
  return format_date_time(*r);
}

TEST(LenientDateTime, ReadsRfc3339AndRepairsTwoDeviations) {
  struct Case {
    std::string_view input, outcome;
  };
  // A zero offset is written as Z, and a fraction is written with three, six or nine digits: .5
  // becomes .500, .000250 keeps six, and thirteen digits are reduced to nine. The bytes e2 88 92
  // are the Unicode minus sign. That literal is split because a hex escape would otherwise swallow
  // the 0 and 5 that follow it.
  const Case cases[] = {
      {"2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00+0000", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00-0530", "2024-05-01T10:00:00-05:30"},
      {"2024-05-01t10:00:00\xe2\x88\x92"
       "05:30",
       "2024-05-01T10:00:00-05:30"},
      {"2024-05-01T10:00:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00.5", "2024-05-01T10:00:00.500Z"},
      {"2026-01-27T17:25:43.314347411", "2026-01-27T17:25:43.314347411Z"},
      {"2024-05-01T10:00:00.000250+01:00", "2024-05-01T10:00:00.000250+01:00"},
      {"2024-05-01T10:00:00.1234567891234Z", "2024-05-01T10:00:00.123456789Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2024-05-01", "premature end of input"},
      {"", "premature end of input"},
      {"2024-05-01T10:00:00.", "premature end of input"},
      {"2024-05-01T10:00:00+05", "premature end of input"},
      {"2024-05-01T10:00:00+053", "input contains invalid characters"},
      {"2024-05-01T10:00:00+05300", "input contains invalid characters"},
      {"2024-05-01T10:00:00 +0000", "input contains invalid characters"},
      {"2024-05-01T10:00:00.x+00:00", "input contains invalid characters"},
      {"2024-05-01X10:00:00Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00Z+0000", "trailing input"},
      {"2024-13-01T10:00:00Z", "input is out of range"},
      {"2023-02-29T10:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T10:00:00+05:60", "input is out of range"},
      {"2024-05-01T10:00:00+24:00", "input is out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_lenient_date_time(c.input)), c.outcome) << c.input;

  auto offset = parse_lenient_date_time("2024-05-01T10:00:00-0530");
  // The sign covers the minutes as well as the hours: -0530 is -(18000 + 1800) = -19800 seconds.
  EXPECT_EQ(offset->offset_seconds, -(5 * 3600 + 30 * 60));
  auto half = parse_lenient_date_time("2024-05-01T10:00:00.5");
  EXPECT_EQ(half->nanosecond, 500'000'000u);
  EXPECT_EQ(half->offset_seconds, 0);
}

TEST(ManifestDateTime, ReadsTheRelaxedFormWithoutRepairs) {
  struct Case {
    std::string_view input, outcome;
  };
  // Spaces around the parts and a lower-case utc are accepted here, but a time without an offset
  // ends too early, where the lenient reader takes it as UTC.
  const Case cases[] = {
      {"2024-08-08T08:24:38+00:00", "2024-08-08T08:24:38Z"},
      {"2024-08-08T08:24:38Z", "2024-08-08T08:24:38Z"},
      {"2024-08-08T08:24:38+0000", "2024-08-08T08:24:38Z"},
      {"2024-08-08 08:24:38+02 30", "2024-08-08T08:24:38+02:30"},
      {"2024-08-08T08:24:38 utc", "2024-08-08T08:24:38Z"},
      {"2024 -08 -08T08 :24 :38.25 Z  ", "2024-08-08T08:24:38.250Z"},
      {"2024-08-08T08:24:38", "premature end of input"},
      {"2024-08-08T08:24:38Z junk", "trailing input"},
      {"2024-08-08T08:24:38+24:00", "input is out of range"},
      {"2024-08-08T08:24:38+00:60", "input is out of range"},
      {"2024-08-08/08:24:38Z", "input contains invalid characters"},
      {"2024-02-30T08:24:38Z", "input is out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_manifest_date_time(c.input)), c.outcome) << c.input;
}

TEST(DateTimeJson, ReadsStringsOrNullAndReportsTheKind) {
  using test::error_text;
  auto lenient = [](std::string_view text) { return test::read_text(text, deserialize_lenient_date_time); };
  // Null is a successful read that holds no date, which is why the next check dereferences twice:
  // once for the result, once for the optional.
  EXPECT_EQ(*lenient("null"), std::nullopt);
  EXPECT_EQ(format_date_time(**lenient(R"("2024-05-01T10:00:00+0000")")), "2024-05-01T10:00:00Z");
  EXPECT_EQ(error_text(lenient("5")),
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 1");
  // The quoted text is 12 characters long, so column 12 is its closing quote: the date is judged
  // after the whole string has been read.
  EXPECT_EQ(error_text(lenient(R"("2024-05-01")")), "premature end of input at line 1 column 12");

  auto manifest = [](std::string_view text) { return test::read_text(text, deserialize_manifest_date_time); };
  EXPECT_EQ(error_text(manifest("null")),
            "invalid type: null, expected an RFC 3339 formatted date and time string at line 1 column 4");
}

}  // namespace
}  // namespace tessellark
