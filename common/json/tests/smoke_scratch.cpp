/*
 * Parses one small document, checks its compact text with the escape resolved, and checks that a
 * trailing comma is refused.
 */
#include <gtest/gtest.h>
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
using namespace halvenrod::json;
TEST(Smoke, Parse) {
  auto v = parse(R"({"a":[1,-2,3.5,"x\u00e9",true,null],"b":{}})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(to_string(*v), R"({"a":[1,-2,3.5,"xé",true,null],"b":{}})");
  auto e = parse("[1,]");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "trailing comma at line 1 column 4");
}
