/*
 * Pins down the text that hex and Base64 encoding produce and, above all, which texts decoding
 * refuses and with which error. Tables cover known answers and single malformed texts, and an
 * exhaustive walk over short texts then checks that whatever Base64 accepts encodes back to the
 * same text. Alphabet and padding are separate settings, so the tests cross them where the outcome
 * depends on both.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/crypto/base64.hpp"
#include "common/crypto/hex.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::crypto {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCaseStrictly) {
  const Bytes bytes{0x00, 0x9f, 0xab, 0xff};
  EXPECT_EQ(hex_encode(bytes), "009fabff");
  EXPECT_EQ(hex_decode("009FaBff"), bytes);
  EXPECT_EQ(hex_decode(""), Bytes{});

  // The length is judged before the characters: " 0a" has three characters and reports
  // InvalidLength, while "0x0a" has an even four and fails on the x. The sign in "+1" must fail as
  // well, although number parsers often take one.
  const struct {
    std::string_view text;
    Error error;
  } bad[] = {
      {"abc", Error::InvalidLength}, {"0g", Error::InvalidCharacter}, {" 0a", Error::InvalidLength},
      {"0x0a", Error::InvalidCharacter}, {"0a ", Error::InvalidLength}, {"+1", Error::InvalidCharacter},
  };
  for (const auto& c : bad) EXPECT_EQ(failure_of(hex_decode(c.text)), c.error) << c.text;

  EXPECT_TRUE(hex_decode_array<2>("beef").has_value());
  // The text is valid hex for three bytes; it is refused because the array form needs exactly two.
  EXPECT_EQ(failure_of(hex_decode_array<2>("beefee")), Error::InvalidLength);
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648VectorsBothPaddingModes) {
  const struct {
    std::string_view plain, padded, unpadded;
  } cases[] = {
      {"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64_encode(c.plain), c.padded);
    // None of these texts contains a symbol on which the alphabets differ, so this line tests the
    // padding setting alone.
    EXPECT_EQ(base64_encode(c.plain, Base64Alphabet::UrlSafe, Base64Padding::Forbidden), c.unpadded);
    auto standard = base64_decode_standard(c.padded);
    // Has to be fatal, since the next line dereferences the result.
    ASSERT_TRUE(standard.has_value());
    EXPECT_EQ(as_text(*standard), c.plain);
    auto url = base64_decode_url_unpadded(c.unpadded);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(as_text(*url), c.plain);
  }
}

TEST(Base64, AlphabetsDiffer) {
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the only two values that the
  // alphabets write differently.
  const Bytes bytes{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64_encode_url_unpadded(bytes), "-_-_");
  EXPECT_EQ(base64_decode_url_unpadded("-_-_"), bytes);
  EXPECT_EQ(base64_decode_standard("+/+/"), bytes);
  EXPECT_EQ(failure_of(base64_decode_standard("-_-_")), Error::InvalidCharacter);
  EXPECT_EQ(failure_of(base64_decode_url_unpadded("+/+/")), Error::InvalidCharacter);
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  // NonCanonical marks unused bits that are not zero. One byte fills only two bits of its second
  // symbol: g is 100000 and passes, while h is 100001 and leaves a stray bit, so "Zh==" is
  // refused. A lone symbol holds six bits, too few for a byte, hence InvalidLength for "Z===".
  // Foreign characters are reported as such even where they also spoil the total length, as in "
  // Zg==".
  const struct {
    std::string_view text;
    Base64Alphabet alphabet;
    Base64Padding padding;
    Error error;
  } cases[] = {
      // Standard, padding required.
      {"Zg", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidPadding},
      {"Zg=", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidPadding},
      {"Zg===", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidPadding},
      {"Zm9v=", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidPadding},
      {"==", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidPadding},
      {"Zg==Zg==", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidPadding},
      {"Z=g=", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidPadding},
      {"Z===", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidLength},
      {"Zh==", Base64Alphabet::Standard, Base64Padding::Required, Error::NonCanonical},
      {"Zm9=", Base64Alphabet::Standard, Base64Padding::Required, Error::NonCanonical},
      {" Zg==", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidCharacter},
      {"Zg==\n", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidCharacter},
      {"Zm9v\r\nYmFy", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidCharacter},
      {"Zm9v.mFy", Base64Alphabet::Standard, Base64Padding::Required, Error::InvalidCharacter},
      {std::string_view("Zm\0v", 4), Base64Alphabet::Standard, Base64Padding::Required,
       Error::InvalidCharacter},
      // URL-safe, padding forbidden.
      {"Zg==", Base64Alphabet::UrlSafe, Base64Padding::Forbidden, Error::InvalidPadding},
      {"Zm8=", Base64Alphabet::UrlSafe, Base64Padding::Forbidden, Error::InvalidPadding},
      {"Z", Base64Alphabet::UrlSafe, Base64Padding::Forbidden, Error::InvalidLength},
      {"Zm9vY", Base64Alphabet::UrlSafe, Base64Padding::Forbidden, Error::InvalidLength},
      {"Zh", Base64Alphabet::UrlSafe, Base64Padding::Forbidden, Error::NonCanonical},
      {"Zm9", Base64Alphabet::UrlSafe, Base64Padding::Forbidden, Error::NonCanonical},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text, c.alphabet, c.padding);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Canonical means: a text decodes exactly when it is what encoding its bytes gives back.
// Checked over every text of up to five characters from a mix of symbols that differ in
// their low bits, padding, the other alphabet's symbols and white space.
TEST(Base64, AcceptsExactlyTheCanonicalTexts) {
  // A, Q, g and w have the values 0, 16, 32 and 48, whose low four bits are zero, so each may end
  // a short group. The symbols for 62 and 63 have low bits set and may not. Ten symbols and
  // lengths 0 to 5 give 111111 texts for each pair of settings.
  constexpr std::string_view kSymbols = "AQgw+/-_= ";
  for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
    for (auto padding : {Base64Padding::Required, Base64Padding::Forbidden}) {
      std::size_t accepted = 0;
      std::string text;
      // A lambda cannot name itself, so it receives itself as a parameter. The void return type is
      // spelled out because ASSERT_EQ needs it and because the body calls itself.
      auto visit = [&](auto&& self, std::size_t depth) -> void {
        auto decoded = base64_decode(text, alphabet, padding);
        const bool canonical = decoded && base64_encode(*decoded, alphabet, padding) == text;
        // A refused text makes both sides false, so this fails only for an accepted text that
        // encodes back differently. A failure leaves just this call of the lambda, not the whole
        // test.
        ASSERT_EQ(decoded.has_value(), canonical) << '"' << text << '"';
        accepted += decoded.has_value();
        if (depth == 5) return;
        for (char c : kSymbols) {
          text.push_back(c);
          self(self, depth + 1);
          // Undoes the push, so that text is again the prefix this call was entered with.
          text.pop_back();
        }
      };
      visit(visit, 0);
      // Guards against a decoder that refuses nearly everything, which the assertion inside the
      // walk would let through.
      EXPECT_GT(accepted, 50u);
    }
  }
}

TEST(Base64, CanonicalRoundTripOfThirtyTwoBytes) {
  // 32 bytes: 44 padded standard characters, 43 unpadded URL-safe ones.
  Bytes key(32);
  // The cast wraps modulo 256: i = 0 gives 250 and i = 1 gives 287 - 256 = 31. As 37 is odd, all
  // 32 bytes differ.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 250);
  const std::string standard = base64_encode(key);
  const std::string url = base64_encode_url_unpadded(key);
  // Ten groups of three bytes give 40 characters, and the last two bytes give three more plus one
  // "=".
  EXPECT_EQ(standard.size(), 44u);
  EXPECT_EQ(url.size(), 43u);
  EXPECT_EQ(base64_decode_standard(standard), key);
  EXPECT_EQ(base64_decode_url_unpadded(url), key);
}

}  // namespace
}  // namespace halvenrod::crypto
