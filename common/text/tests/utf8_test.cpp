/*
 * Checks UTF-8 decoding, trimming and splitting against hand-written byte sequences. One table
 * runs each input through the strict check and the modified decoder, because the two accept
 * different sets; the other tests cover broken input and the choice of white space.
 */
#include "common/text/utf8.hpp"

#include <gtest/gtest.h>

namespace halvenrod::text {
namespace {

TEST(TextUtf8, StrictAndModifiedDecoding) {
  struct Case {
    std::string_view bytes;
    bool utf8;
    bool modified;
  };
  const Case cases[] = {
      {"plain", true, true},
      {"\xD0\x9C\xD0\xB8\xD1\x80", true, true},       // Мир
      {"\xF0\x9F\x98\x80", true, false},              // 4-byte form: UTF-8 only
      {"\xED\xA0\xBD\xED\xB8\x80", false, true},      // the same as surrogate halves
      {"\xC0\x80", false, true},                      // U+0000 as Java writes it
      {std::string_view("\0", 1), true, false},       // a raw 0 byte is not modified UTF-8
      {"\xC1\xBF", false, false},                     // overlong
      {"\xE0\x80\xAF", false, false},                 // overlong
      {"\xED\xA0\xBD", false, false},                 // lone high surrogate
      {"\xF4\x90\x80\x80", false, false},             // above U+10FFFF
      {"\xE2\x82", false, false},                     // truncated
  };
  for (const auto& c : cases) {
    // Names the failing row by its bytes, since the loop shares one pair of checks.
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.utf8);
    EXPECT_EQ(decode_modified_utf8(c.bytes).has_value(), c.modified);
  }
  // Two three-byte halves go in and one four-byte sequence comes out, so the pair was joined and
  // not copied.
  EXPECT_EQ(encode_utf8(*decode_modified_utf8("a\xED\xA0\xBD\xED\xB8\x80")), "a\xF0\x9F\x98\x80");
}

TEST(TextUtf8, LossyDecodingAndTrimming) {
  EXPECT_EQ(decode_utf8_lossy("ok\xFF!"), "ok\xEF\xBF\xBD!");
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82x"), "\xEF\xBF\xBDx") << "a broken sequence is one replacement";
  EXPECT_EQ(decode_utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  // The front loses a three-byte space, a blank and a tab; the back loses a two-byte space and a
  // newline, while the inner blank stays.
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 \t x y\n\xC2\xA0"), "x y");
  EXPECT_EQ(trim_unicode_whitespace(" \xE2\x80\x8B "), "\xE2\x80\x8B") << "a zero-width space is not white space";
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
}

TEST(TextUtf8, SplittingAtWhiteSpace) {
  using Pieces = std::vector<std::string>;
  // Tab, ideographic space, no-break space and line separator all split.
  EXPECT_EQ(split_unicode_whitespace(" a\t\tb\xE3\x80\x80" "c\xC2\xA0" "d\xE2\x80\xA8" "e "),
            (Pieces{"a", "b", "c", "d", "e"}));
  // The literal is split before "b" because a hex escape would otherwise take the letter as
  // another digit.
  EXPECT_EQ(split_unicode_whitespace("a\xE2\x80\x8B" "b \xC3\xA9"), (Pieces{"a\xE2\x80\x8B" "b", "\xC3\xA9"}))
      << "a zero-width space joins";
  // FF can start no sequence and C2 lacks its second byte, so both are stepped over singly.
  EXPECT_EQ(split_unicode_whitespace("x\xFF y\xC2"), (Pieces{"x\xFF", "y\xC2"})) << "broken bytes stay in their piece";
  EXPECT_EQ(split_unicode_whitespace(" \n "), Pieces{});
}

}  // namespace
}  // namespace halvenrod::text
