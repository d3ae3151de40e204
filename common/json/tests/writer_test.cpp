// The writer's two layouts, its escaping and numbers, and round trips of real documents.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace halvenrod::json {
namespace {

TEST(JsonWriter, CompactAndPrettyLayouts) {
  std::string compact;
  // The writer appends to `compact` through a reference, so the string has to outlive it.
  Writer w(compact);
  // Commas and colons are placed by the writer; the caller gives each key followed by exactly one
  // value or container, and closes what it opened.
  w.begin_object().key("id").string("1.21.1").key("n").u64(21).key("neg").i64(-5);
  w.key("empty").begin_array().end_array().key("obj").begin_object().end_object();
  w.key("list").begin_array().boolean(true).null().f64(0.5).end_array().end_object();
  EXPECT_EQ(compact, R"({"id":"1.21.1","n":21,"neg":-5,"empty":[],"obj":{},"list":[true,null,0.5]})");

  auto v = parse(compact);
  ASSERT_TRUE(v);
  // The pretty text comes from the parsed compact text, so this also checks that members keep
  // their input order. Empty containers stay on one line.
  EXPECT_EQ(to_string(*v, Writer::Style::Pretty),
            "{\n"
            "  \"id\": \"1.21.1\",\n"
            "  \"n\": 21,\n"
            "  \"neg\": -5,\n"
            "  \"empty\": [],\n"
            "  \"obj\": {},\n"
            "  \"list\": [\n"
            "    true,\n"
            "    null,\n"
            "    0.5\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_string(Value::array(), Writer::Style::Pretty), "[]");
}

TEST(JsonWriter, EscapesAndNumbers) {
  std::string s;
  write_escaped(s, std::string("q\"b\\/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 15));
  EXPECT_EQ(s, "\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");

  // Plain notation holds from 0.00001 up to 1e15; 1e-6 and 1e16 switch to an exponent. Whole
  // numbers keep ".0" so that they read back as floating point, negative zero keeps its sign, and
  // infinity and NaN become null because JSON has no form for them.
  const std::vector<std::pair<double, std::string>> floats = {
      {21.0, "21.0"},         {0.1, "0.1"},          {-0.0, "-0.0"},     {1e15, "1000000000000000.0"},
      {1e16, "1e16"},         {0.00001, "0.00001"},  {1e-6, "1e-6"},     {1.5e-7, "1.5e-7"},
      {1e100, "1e100"},       {123.456, "123.456"},  {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
  };
  for (const auto& [d, text] : floats) {
    std::string out;
    Writer(out).f64(d);
    EXPECT_EQ(out, text);
  }
  EXPECT_EQ(found::floating(21.0), "floating point `21.0`");
  EXPECT_EQ(found::string("tab\there"), "string \"tab\\there\"");
  // The smallest i64 has no positive counterpart in that type, so it cannot be written by negating
  // it first.
  EXPECT_EQ(to_string(Value::from_i64(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(to_string(Value::from_u64(UINT64_MAX)), "18446744073709551615");
}

TEST(JsonWriter, RealDocumentsRoundTrip) {
  for (const char* name : {"1.20.1.json", "1.21.1.json", "26w14a.json", "neoforge-21.1.162.json", "neoforge-21.1.219.json"}) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened leaves the
    // buffer empty.
    std::ifstream in(std::string(HALV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    auto first = parse(buf.str());
    ASSERT_TRUE(first) << name << ": " << first.error().text();
    for (auto style : {Writer::Style::Compact, Writer::Style::Pretty}) {
      const std::string text = to_string(*first, style);
      auto second = parse(text);
      ASSERT_TRUE(second) << name;
      EXPECT_EQ(*first, *second) << name;
      // Equal values are not enough: writing the reparsed value must give the same bytes, so each
      // style is stable under repetition.
      EXPECT_EQ(to_string(*second, style), text) << name;
    }
  }
}

}  // namespace
}  // namespace halvenrod::json
