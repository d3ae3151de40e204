// The compact value: texts on both sides of the inline limit, deep copies, moves and the
// kind-checked accessors.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/value.hpp"

namespace halvenrod::json {
namespace {

TEST(JsonValue, TextsAcrossTheInlineLimitCopyAndMove) {
  for (std::size_t n : {0, 1, 14, 15, 16, 300}) {
    const std::string s(n, 'x');
    Value v = Value::from_string(s);
    Text t(s);
    Value copy = v;
    Text tcopy = t;
    Value moved = std::move(copy);
    Text tmoved = std::move(tcopy);
    EXPECT_EQ(moved.str(), s) << n;
    EXPECT_EQ(tmoved, s) << n;
    EXPECT_TRUE(copy.is_null()) << n;  // a moved-from value is null
    EXPECT_TRUE(tcopy.empty()) << n;
    EXPECT_EQ(v, moved) << n;
    moved = Value::from_u64(n);
    EXPECT_EQ(v.str(), s) << n;
  }
}

TEST(JsonValue, DeepCopiesAndKindCheckedAccessors) {
  auto doc = parse(R"({"a": [1, -2, 2.5, true, null, "a long text past the inline limit"], "a": {"k": "v"}})");
  ASSERT_TRUE(doc) << doc.error().text();
  Value copy = *doc;
  doc = Value::null();
  ASSERT_EQ(copy.members().size(), 2u);
  const auto items = copy.members()[0].second.items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].u(), 1u);
  EXPECT_EQ(items[1].i(), -2);
  EXPECT_EQ(items[2].f(), 2.5);
  EXPECT_TRUE(items[3].boolean());
  EXPECT_TRUE(items[4].is_null());
  EXPECT_EQ(items[5].str(), "a long text past the inline limit");
  // Accessors of another kind answer empty rather than reinterpret the bytes.
  EXPECT_EQ(items[5].u(), 0u);
  EXPECT_TRUE(items[0].str().empty());
  EXPECT_TRUE(items[0].members().empty());
  EXPECT_EQ(copy.find("a")->find("k")->str(), "v");  // the last of repeated keys
  EXPECT_EQ(Value::from_i64(5), Value::from_u64(5));
  EXPECT_NE(Value::array({Value::from_u64(1)}), Value::array({Value::from_u64(1), Value::null()}));
}

}  // namespace
}  // namespace halvenrod::json
