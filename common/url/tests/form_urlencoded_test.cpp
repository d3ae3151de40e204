/*
 * Runs parse_form_urlencoded over a table of inputs and expected pairs: empty pieces vanish, the
 * first "=" splits name from value, and a "%" without two hex digits stays literal.
 */
#include "common/url/form_urlencoded.hpp"

#include <gtest/gtest.h>

using halvenrod::url::parse_form_urlencoded;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, PiecesEscapesAndPlus) {
  struct Case {
    std::string_view input;
    Pairs pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"code=abc&", {{"code", "abc"}}},
      {"&&a=1&&b&c=", {{"a", "1"}, {"b", ""}, {"c", ""}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"k=%41%2b%2F%zz%4", {{"k", "A+/%zz%4"}}},
      {"x=a=b", {{"x", "a=b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs) << c.input;
}
