/*
 * Tests how launch arguments are read, written and rejected. An argument is either a plain string
 * or a conditional record with a value and rules, and the cases cover both, together with the
 * array forms of the records. The helpers wrap the reader and the entry writer, so that a test
 * compares values, exact JSON text or exact error text including line and column.
 */
#include "tessellark/records/arguments.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessellark {
namespace {

using test::error_text;
namespace json = halvenrod::json;

json::Result<std::optional<VersionArguments>> read(std::string_view text) {
  return test::read_text(text, deserialize_arguments);
}

// The entry writer emits a key with its value, so it needs the surrounding object that is opened
// here.
std::string written(const std::optional<VersionArguments>& arguments) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  serialize_arguments_entry(w, arguments);
  w.end_object();
  return out;
}

TEST(Arguments, ReadsBothKindsAndWritesThemBack) {
  // Keys are case-sensitive: "Game" is skipped as unknown and its number causes no fault. The last
  // element is the array form of a conditional argument, value first and rules second.
  auto args = read(R"({"Game":5,"game":["--a",{"value":"--demo","rules":[{"action":"allow"}]},
      {"value":["--w"],"extra":1},{"value":[],"rules":[]},["--x",null]]})");
  ASSERT_TRUE(args && *args) << error_text(args);
  const auto& game = (*args)->game;
  ASSERT_EQ(game.size(), 5u);
  EXPECT_EQ(std::get<std::string>(game[0]), "--a");
  const auto& demo = std::get<VersionConditionalArgument>(game[1]);
  EXPECT_EQ(std::get<std::string>(demo.value), "--demo");
  EXPECT_EQ(demo.rules->size(), 1u);
  const auto& width = std::get<VersionConditionalArgument>(game[2]);
  EXPECT_EQ(std::get<std::vector<std::string>>(width.value), std::vector<std::string>{"--w"});
  // Missing rules and an empty rule list stay distinct: the first is an empty optional, the next
  // element holds an empty list.
  EXPECT_FALSE(width.rules);
  EXPECT_TRUE(std::get<VersionConditionalArgument>(game[3]).rules->empty());
  EXPECT_FALSE(std::get<VersionConditionalArgument>(game[4]).rules);
  EXPECT_TRUE((*args)->jvm.empty());

  const std::string out = written(*args);
  // The array form is written back as an object, absent rules become null, and the empty jvm list
  // is left out altogether.
  EXPECT_EQ(out, R"({"arguments":{"game":["--a",{"value":"--demo","rules":[{"action":"allow","os":{"name":null,)"
                 R"("arch":null,"version":null},"features":{}}]},{"value":["--w"],"rules":null},)"
                 R"({"value":[],"rules":[]},{"value":"--x","rules":null}]}})");
  json::Reader r(out);
  // Opening the object and taking its key leaves the reader at the value, which is what
  // deserialize_arguments expects.
  ASSERT_TRUE(r.begin_object(""));
  ASSERT_TRUE(r.next_key());
  EXPECT_EQ(*deserialize_arguments(r), *args);
}

// Null means no arguments at all, while {} and [] both give a record with two empty lists. In
// array form the first element is game.
TEST(Arguments, FormsOfTheRecord) {
  EXPECT_EQ(*read("null"), std::nullopt);
  EXPECT_EQ(**read("{}"), VersionArguments{});
  EXPECT_EQ(**read("[]"), VersionArguments{});
  EXPECT_EQ((*read(R"([["a"]])"))->game.size(), 1u);
  EXPECT_EQ(written(VersionArguments{}), R"({"arguments":{}})");
  EXPECT_EQ(written(std::nullopt), R"({"arguments":null})");
}

TEST(Arguments, ReportsFaultsAtTheElement) {
  const std::string no_variant = "data did not match any variant of untagged enum VersionArgument";
  struct Case {
    std::string_view input;
    std::string expected;
  };
  // The column is the last byte of the faulty element, here the 5 at column 14. A bad action deep
  // inside a rule is likewise reported at the closing brace of its element, column 55.
  const std::string e1 = "game[1]: " + no_variant + " at line 1 column 14";
  // Faults inside an element give the general variant message with its index; faults of the list
  // or record itself keep their own message. A container of the wrong kind is placed just before
  // its opening bracket, so {} starting at column 9 gives column 8.
  const Case cases[] = {
      {R"({"game":["a",5]})", e1},
      {R"({"game":["a",null]})", "game[1]: " + no_variant + " at line 1 column 17"},
      {R"({"game":["a",{"rules":[]}]})", "game[1]: " + no_variant + " at line 1 column 25"},
      {R"({"game":["a",{"value":"x","value":"y"}]})", "game[1]: " + no_variant + " at line 1 column 38"},
      {R"({"game":["a",{"value":5}]})", "game[1]: " + no_variant + " at line 1 column 24"},
      {R"({"game":["a",{"value":"x","rules":[{"action":"Allow"}]}]})",
       "game[1]: " + no_variant + " at line 1 column 55"},
      {R"({"game":["a",["x"]]})", "game[1]: " + no_variant + " at line 1 column 18"},
      {R"({"game":null})", "game: invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"game":{}})", "game: invalid type: map, expected a sequence at line 1 column 8"},
      {R"({"game":[],"game":[]})", "duplicate field `game` at line 1 column 17"},
      {R"("x")", "invalid type: string \"x\", expected struct VersionArguments at line 1 column 3"},
      {R"([[],[],[]])", "trailing characters at line 1 column 8"},
      {R"({"game":["a",]})", "game: trailing comma at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read(c.input)), c.expected) << c.input;
}

}  // namespace
}  // namespace tessellark
