/*
 * Checks how a list of rules is read from JSON, written back and refused when malformed. Accepted
 * input goes through read, has its members compared, then passes through written and read again,
 * so both directions must agree. Refused input is mostly judged by its full error text, key path
 * and column included.
 */
#include "tessellark/records/rules.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessellark {
namespace {

using test::error_text;
namespace json = halvenrod::json;

// Success has two shapes: JSON null gives an empty optional and [] a present but empty list, so
// callers dereference once for the result and again for the optional.
json::Result<std::optional<RuleList>> read(std::string_view text) {
  return test::read_text(text, deserialize_rule_list);
}

std::string written(const RuleList& rules) {
  std::string out;
  json::Writer w(out);
  write_rule(w, rules);
  return out;
}

TEST(Rules, ReadsObjectsAndArraysAndWritesEveryMember) {
  EXPECT_EQ(*read("null"), std::nullopt);
  auto empty = read("[]");
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
  EXPECT_EQ(written(**empty), "[]");

  // Key names are case-sensitive, so "Action" is skipped as unknown, and an action may also be a
  // one-key object holding null. A short array leaves the later members at their defaults, as
  // ["allow"] shows.
  auto rules = read(R"([
    {"action":"disallow"},
    {"Action":"x","action":{"allow":null},"os":{"name":"osx","arch":null,"version":"^10\\.5\\.\\d$","codename":"x"},
     "features":{"is_demo_user":true,"is_demo_user":false}},
    ["allow"],
    ["disallow",[null,"x86",""]]
  ])");
  ASSERT_TRUE(rules) << rules.error().text();
  const RuleList& list = **rules;
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].action, RuleAction::Disallow);
  EXPECT_EQ(list[0].os, RuleOs{});
  EXPECT_TRUE(list[0].features.empty());
  EXPECT_EQ(list[1].action, RuleAction::Allow);
  EXPECT_EQ(list[1].os.name, "osx");
  EXPECT_EQ(list[1].os.arch, std::nullopt);
  EXPECT_EQ(list[1].os.version->source(), R"(^10\.5\.\d$)");
  EXPECT_TRUE(list[1].os.version->find_in("10.5.8"));
  EXPECT_FALSE(list[1].os.version->find_in("10.15.1"));
  EXPECT_TRUE(list[3].os.version->find_in(""));
  // A repeated key in this map is no fault: the last value wins, so true then false leaves false.
  // A rule's own members may not repeat.
  EXPECT_EQ(list[1].features, (std::unordered_map<std::string, bool>{{"is_demo_user", false}}));
  EXPECT_EQ(list[2].action, RuleAction::Allow);
  EXPECT_EQ(list[3].os.arch, "x86");
  EXPECT_TRUE(list[3].os.version->find_in("anything"));  // the empty pattern matches every text

  // Unset members come out as null or {}, and unknown ones such as codename are dropped. An empty
  // version stays "" because it is a pattern, while null means there is none.
  EXPECT_EQ(
      written(list),
      R"([{"action":"disallow","os":{"name":null,"arch":null,"version":null},"features":{}},)"
      R"({"action":"allow","os":{"name":"osx","arch":null,"version":"^10\\.5\\.\\d$"},"features":{"is_demo_user":false}},)"
      R"({"action":"allow","os":{"name":null,"arch":null,"version":null},"features":{}},)"
      R"({"action":"disallow","os":{"name":null,"arch":"x86","version":""},"features":{}}])");
  auto again = read(written(list));
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, list);
}

TEST(Rules, RefusesMalformedRulesWithTheirTexts) {
  struct Case {
    std::string_view input, expected;
  };
  // A missing field is known only at the closing brace, column 19 in [{"Action":"allow"}]. A
  // duplicate is reported at the end of the second key, whatever the values, so two nulls still
  // clash. In the array form members are named by index, [0][1] rather than [0].os.
  const Case cases[] = {
      {R"({})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([5])", "[0]: invalid type: integer `5`, expected struct Rule at line 1 column 2"},
      {R"([{"Action":"allow"}])", "[0]: missing field `action` at line 1 column 19"},
      {R"([{"action":"Allow"}])",
       "[0].action: unknown variant `Allow`, expected `allow` or `disallow` at line 1 column 18"},
      {R"([{"action":null}])", "[0].action: expected value at line 1 column 11"},
      {R"([{"action":"allow","action":"allow"}])", "[0]: duplicate field `action` at line 1 column 27"},
      {R"([{"action":"allow","os":null}])", "[0].os: invalid type: null, expected struct RuleOs at line 1 column 28"},
      {R"([{"action":"allow","os":{"version":null,"version":null}}])",
       "[0].os: duplicate field `version` at line 1 column 49"},
      {R"([{"action":"allow","os":{"name":1}}])",
       "[0].os.name: invalid type: integer `1`, expected a string at line 1 column 33"},
      {R"([{"action":"allow","os":{"version":1}}])",
       "[0].os.version: invalid type: integer `1`, expected a string regex at line 1 column 36"},
      {R"([{"action":"allow","os":[null,null]}])",
       "[0].os: invalid length 2, expected struct RuleOs with 3 elements at line 1 column 35"},
      {R"([{"action":"allow","features":null}])",
       "[0].features: invalid type: null, expected a map at line 1 column 34"},
      {R"([{"action":"allow","features":{"a":1}}])",
       "[0].features.a: invalid type: integer `1`, expected a boolean at line 1 column 36"},
      {R"([[]])", "[0]: invalid length 0, expected struct Rule with 3 elements at line 1 column 3"},
      {R"([["allow",null]])", "[0][1]: invalid type: null, expected struct RuleOs at line 1 column 14"},
      {R"([["allow",{},{},1]])", "[0]: trailing characters at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read(c.input)), c.expected) << c.input;

  // The engine refuses what it cannot run in linear time; its own text is the message.
  for (std::string_view pattern :
       {R"x(["allow",{"version":"(a"}])x", R"x({"action":"allow","os":{"version":"(a)\\1"}})x",
        R"x({"action":"allow","os":{"version":"a(?=b)"}})x"}) {
    std::string input = fmt::format("[{}]", pattern);
    EXPECT_FALSE(read(input)) << input;
  }
  auto unbalanced = read(R"([{"action":"allow","os":{"version":"(a"}}])");
  EXPECT_EQ(error_text(unbalanced), "[0].os.version: missing ): (a at line 1 column 39");

  // Patterns that would cost seconds and hundreds of megabytes are refused, naming the rule.
  const std::string costly = R"((\\pL|\\pN|\\pP){100})";
  // A good rule comes first, so the path must carry index 1.
  auto heavy = read(R"([{"action":"allow"},{"action":"allow","os":{"version":")" + costly + R"("}}])");
  ASSERT_FALSE(heavy);
  EXPECT_TRUE(error_text(heavy).starts_with("[1].os.version: ")) << error_text(heavy);
  // The column is that of the closing quote: 36 bytes through the opening quote, 300 of pattern
  // and 1 more give 337.
  auto long_one = read(R"([{"action":"allow","os":{"version":")" + std::string(300, 'a') + R"("}}])");
  EXPECT_EQ(error_text(long_one), "[0].os.version: os version pattern of 300 bytes, at most 256 at line 1 column 337");
}

}  // namespace
}  // namespace tessellark
