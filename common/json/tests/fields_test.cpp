// Record tables: one table reads and writes a record; codecs for nested records, lists,
// optional values, enumerations and free functions.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/json/fields.hpp"

namespace halvenrod::json {
namespace {

enum class Side : std::uint8_t { Client, Server };
constexpr std::array<std::string_view, 2> kSideNames = {"client", "server"};
// The second argument is the text that error messages use for the expected type. kLooseSides
// leaves it out and so gets the more general messages that the UnitVariants test compares.
constexpr UnitVariants kSides{kSideNames, "enum Side"};
constexpr UnitVariants kLooseSides{kSideNames};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// Has to be constexpr, because kSampleTable takes it as a template argument through
// Nested<kPointTable>.
constexpr auto kPointTable = table<Point>("Point", {}, field<&Point::x>("x"), field<&Point::y>("y"));

// Upper-cases on the way in: shows that a free-function codec is what reads the field.
Result<std::string> read_shout(Reader& r) {
  auto text = r.read_string();
  if (!text) return text;
  // Only ASCII letters change: 'h' is 104 and becomes 72, which is 'H'.
  for (char& c : *text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return text;
}

struct Sample {
  std::string name;
  std::uint64_t size = 0;
  bool on = false;
  double ratio = 0;
  std::optional<std::string> note;
  std::vector<Point> points;
  Side side = Side::Client;
  // The default is not zero, so a test can tell a field that kept its default from one that was
  // cleared.
  std::uint8_t level = 7;
  std::string shout;
  friend bool operator==(const Sample&, const Sample&) = default;
};
// The order of the fields matters: it sets the order of the output, the positions in the array
// form and the order of names in the unknown-field message. The shout field has a codec for
// reading only, so writing leaves it out.
constexpr auto kSampleTable = table<Sample>(
    "Sample", {.unknown = UnknownKeys::Deny},
    field<&Sample::name>("name"),
    field<&Sample::size>("size"),
    field<&Sample::on>("on"),
    field<&Sample::ratio>("ratio"),
    field<&Sample::note>("note", Presence::Optional),
    field<&Sample::points, ListOf<Point, Nested<kPointTable>>>("points"),
    field<&Sample::side, Enum<Side, kSides>>("side"),
    field<&Sample::level>("level", Presence::Defaulted),
    field<&Sample::shout, Via<read_shout>>("shout", Presence::Defaulted));

TEST(JsonFields, OneTableReadsAndWrites) {
  // 1 << 40 is 1099511627776, which does not fit in 32 bits, and the quote in the name needs an
  // escape on the way out and back.
  const Sample sample{"a\"b", 1ull << 40, true, 0.5, std::nullopt, {{1, -2}, {3, 4}}, Side::Server, 3, "X"};
  const std::string text = write_document(kSampleTable, sample);
  // Table order, empty optionals as null, read-only fields left out.
  EXPECT_EQ(text,
            R"({"name":"a\"b","size":1099511627776,"on":true,"ratio":0.5,"note":null,)"
            R"("points":[{"x":1,"y":-2},{"x":3,"y":4}],"side":"server","level":3})");
  auto back = read_document(text, kSampleTable);
  ASSERT_TRUE(back) << back.error().text();
  Sample expected = sample;
  // The text holds no shout, so the record read back has the empty default there.
  expected.shout.clear();
  EXPECT_EQ(*back, expected);

  // Array form in table order; defaulted fields may be left off the end.
  auto arr = read_document(R"(["n", 1, false, 2, "x", [[5, 6]], {"client": null}])", kSampleTable);
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->note, "x");
  EXPECT_EQ(arr->points, (std::vector<Point>{{5, 6}}));
  EXPECT_EQ(arr->side, Side::Client);
  // The seven elements end at side, so level keeps its 7. The integer 2 was accepted for the
  // floating-point ratio.
  EXPECT_EQ(arr->level, 7);

  auto shouted = read_document(R"({"name":"","size":0,"on":false,"ratio":1,"points":[],"side":"client","shout":"hey"})",
                               kSampleTable);
  ASSERT_TRUE(shouted) << shouted.error().text();
  EXPECT_EQ(shouted->shout, "HEY");
  // Both note and level are absent from this object, and neither counts as missing: one is
  // Optional, the other Defaulted.
  EXPECT_FALSE(shouted->note);
}

TEST(JsonFields, ErrorsNameTheField) {
  // Each column is where the reader stood when the fault was found. A missing field is noticed at
  // the closing brace, column 12, and names the first absent one in table order. Duplicate and
  // unknown keys are reported at the closing quote of the key, before the value is read. A wrong
  // value is reported at its last byte, with the path in front.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"name":"n"})", "missing field `size` at line 1 column 12"},
      {R"({"name":"n","name":"m"})", "duplicate field `name` at line 1 column 18"},
      {R"({"nme":1})",
       "unknown field `nme`, expected one of `name`, `size`, `on`, `ratio`, `note`, `points`, `side`, `level`, "
       "`shout` at line 1 column 6"},
      {R"({"points":[{"x":1,"y":"2"}]})", "points[0].y: invalid type: string \"2\", expected i32 at line 1 column 25"},
      {R"({"level":300})", "level: invalid value: integer `300`, expected u8 at line 1 column 12"},
  };
  for (const auto& [doc, text] : cases) {
    auto v = read_document(doc, kSampleTable);
    ASSERT_FALSE(v) << doc;
    EXPECT_EQ(v.error().text(), text) << doc;
  }
}

// The two shapes of a value-less enumeration, and what each kind of table says about wrong ones.
TEST(JsonFields, UnitVariants) {
  struct Case {
    std::string_view doc;
    std::string_view named;  // with an enumeration name
    std::string_view loose;  // without
  };
  // The bad variant name reads the same for both tables. With two keys the error comes at the end
  // of the second key, column 25, without its value being read.
  const Case cases[] = {
      {R"("server")", "1", "1"},
      {R"({"client": null})", "0", "0"},
      {R"("both")", "unknown variant `both`, expected `client` or `server` at line 1 column 6",
       "unknown variant `both`, expected `client` or `server` at line 1 column 6"},
      {"3", "invalid type: integer `3`, expected enum Side at line 1 column 1", "expected value at line 1 column 0"},
      {"{}", "invalid value: map, expected map with a single key at line 1 column 2", "expected value at line 1 column 2"},
      {R"({"client": 1})", "client: invalid type: integer `1`, expected unit variant at line 1 column 12",
       "client: invalid type: integer `1`, expected unit at line 1 column 12"},
      {R"({"client": null, "server": null})",
       "invalid value: map, expected map with a single key at line 1 column 25", "expected value at line 1 column 25"},
  };
  // Turns either outcome into text, the variant's index or the error, so that one comparison
  // covers success and failure.
  auto run = [](std::string_view doc, const UnitVariants& variants) -> std::string {
    auto v = read_document<std::size_t>(doc, [&](Reader& r) { return read_unit_variant(r, variants); });
    return v ? std::to_string(*v) : v.error().text();
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.doc, kSides), c.named) << c.doc;
    EXPECT_EQ(run(c.doc, kLooseSides), c.loose) << c.doc;
  }
}

}  // namespace
}  // namespace halvenrod::json
