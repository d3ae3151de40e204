/*
 * Exercises Ed25519 key derivation, signing, verification and the decoding of keys and signatures
 * from bytes. Published vectors pin the exact outputs. The refusal tests mostly begin with a
 * freshly generated key, establish or build a signature, and then alter the key, the message or
 * the signature bytes. Hex constants reach the fixed-size array types through one helper.
 */
#include "common/crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/crypto/hex.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::crypto {
namespace {

// N counts bytes, so H<32> needs 64 hex digits. Text that does not decode to exactly N bytes
// records a test failure and yields zeros, which lets the calling test carry on without reading an
// empty result.
template <std::size_t N>
std::array<std::uint8_t, N> H(std::string_view text) {
  auto r = hex_decode_array<N>(text);
  EXPECT_TRUE(r.has_value()) << text;
  return r.value_or(std::array<std::uint8_t, N>{});
}

struct Rfc8032Case {
  std::string_view seed, public_key, message, signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
const Rfc8032Case kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
     "d25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
     "387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc659"
     "4a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032VectorsSignAndVerify) {
  for (const auto& c : kRfc8032) {
    SCOPED_TRACE(c.public_key);
    const auto kp = ed25519_from_seed(H<32>(c.seed));
    EXPECT_EQ(kp.public_key, H<32>(c.public_key));
    EXPECT_EQ(kp.seed(), H<32>(c.seed));
    // The message column is hex too: "af82" stands for two bytes, and the first case signs an
    // empty message.
    const Bytes message = hex_decode(c.message).value();
    // Ed25519 signing is deterministic, so the signature can be compared byte for byte instead of
    // only being verified.
    EXPECT_EQ(ed25519_sign(kp.secret_key, message), H<64>(c.signature));
    EXPECT_TRUE(ed25519_verify(kp.public_key, message, H<64>(c.signature)));
    EXPECT_TRUE(ed25519_public_key_from_bytes(kp.public_key).has_value());
  }
}

TEST(Ed25519, RefusesForgedOrTamperedSignatures) {
  const auto kp = ed25519_generate();
  const auto other = ed25519_generate();
  const std::string message = R"({"schema":1})";
  const auto sig = ed25519_sign(kp.secret_key, message);
  // Stops the test if the untouched signature fails, because the refusals below would then prove
  // nothing.
  ASSERT_TRUE(ed25519_verify(kp.public_key, message, sig));

  EXPECT_FALSE(ed25519_verify(other.public_key, message, sig));
  EXPECT_FALSE(ed25519_verify(kp.public_key, R"({"schema":2})", sig));
  auto flipped = sig;
  // Byte 10 lies in R, the first 32 bytes of the signature; S fills bytes 32 to 63.
  flipped[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(kp.public_key, message, flipped));

  // S + L verifies under the plain group equation but is not canonical.
  const std::array<std::uint8_t, 32> order = H<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Adds the group order L to S in place. Both are little-endian, so the loop starts at the lowest
  // byte and carries upwards.
  auto malleated = sig;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // If the S byte is 0xf0 and the order byte 0xed, the sum is 0x1dd: 0xdd is stored and 1 is
    // carried to the next byte.
    const unsigned sum = malleated[32 + i] + order[i] + carry;
    malleated[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // S is below L, and L is only slightly above 2^252, so S + L stays below 2^254 and fits in 32
  // bytes without a final carry.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed25519_verify(kp.public_key, message, malleated));
}

TEST(Ed25519, SmallOrderKeyAndRAreRefused) {
  // The identity point as key, with R = identity and S = 0, satisfies the group equation for
  // every message; only the small-order checks stop it.
  const Ed25519PublicKey identity = H<32>("0100000000000000000000000000000000000000000000000000000000000000");
  // Zero-filled, so setting the first byte to 1 makes R the encoding of the identity point and
  // leaves S at 0.
  Ed25519Signature sig{};
  sig[0] = 1;
  // Decoding accepts this point, so the refusal on the next line has to come from verification.
  EXPECT_TRUE(ed25519_point_decodes(identity));
  EXPECT_FALSE(ed25519_verify(identity, "anything", sig));

  // A genuine key with a small-order R.
  const auto kp = ed25519_generate();
  EXPECT_FALSE(ed25519_verify(kp.public_key, "anything", sig));
}

TEST(Ed25519, PublicKeyAndSignatureShape) {
  const struct {
    std::string_view hex;
    bool decodes;
  } keys[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
      // y = 2 has no x on the curve.
      {"0200000000000000000000000000000000000000000000000000000000000000", false},
      // y = p and y = 2^255 - 1 are not below the field prime.
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      // x = 0 with the sign bit set.
      {"0100000000000000000000000000000000000000000000000000000000000080", false},
  };
  for (const auto& k : keys) {
    const auto r = ed25519_public_key_from_bytes(hex_decode(k.hex).value());
    EXPECT_EQ(r.has_value(), k.decodes) << k.hex;
    if (!k.decodes) {
      // Only refused keys carry an error to read. All the keys in the table are 32 bytes long, so
      // the expected error is about the content, not the length.
      EXPECT_EQ(failure_of(r), Error::InvalidKey);
    }
  }
  // One byte short, one byte long and empty must all be reported as a length error, distinct from
  // the InvalidKey of a 32-byte value that does not decode.
  for (std::size_t n : {0u, 31u, 33u})
    EXPECT_EQ(failure_of(ed25519_public_key_from_bytes(Bytes(n, 9))), Error::InvalidLength) << n;
  for (std::size_t n : {0u, 63u, 65u})
    EXPECT_EQ(failure_of(ed25519_signature_from_bytes(Bytes(n, 9))), Error::InvalidLength) << n;
  // Turning bytes into a signature involves neither a key nor a message, so 64 bytes that nobody
  // signed are accepted here.
  EXPECT_TRUE(ed25519_signature_from_bytes(Bytes(64, 9)).has_value());
}

}  // namespace
}  // namespace halvenrod::crypto
