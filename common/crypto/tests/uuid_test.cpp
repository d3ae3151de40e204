/*
 * Checks how UUIDs are made from names and from random bytes, how they print, and which texts
 * parse. Each parsed form is compared through its canonical text, so differences in case, hyphens
 * or wrapping must disappear on the way in.
 */
#include "common/crypto/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

#include "common/crypto/random.hpp"

namespace halvenrod::crypto {
namespace {

TEST(Uuid, NameBasedVersionsMatchRfc9562Examples) {
  // Version 3 hashes namespace and name with MD5 and version 5 with SHA-1, so equal inputs give
  // unrelated but repeatable values.
  const Uuid v3 = Uuid::name_v3(Uuid::kNamespaceDns, "www.example.com");
  const Uuid v5 = Uuid::name_v5(Uuid::kNamespaceDns, "www.example.com");
  EXPECT_EQ(v3.to_string(), "5df41881-3aed-3515-88a7-2f4a814cf09e");
  EXPECT_EQ(v5.to_string(), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
  EXPECT_EQ(v3.version(), 3);
  EXPECT_EQ(v5.version(), 5);
  EXPECT_EQ(Uuid::kNamespaceUrl.to_string(), "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(Uuid::kNamespaceX500.to_string(), "6ba7b814-9dad-11d1-80b4-00c04fd430c8");
  // The game's default offline player.
  EXPECT_EQ(Uuid::name_v3_unscoped("OfflinePlayer:Player").to_string(),
            "a01e3843-e521-3998-958a-f459800e4d11");
}

TEST(Uuid, RandomV4HasVersionAndVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid u = Uuid::random_v4();
    EXPECT_EQ(u.version(), 4);
    // The mask keeps the top two bits, which must be 10 for this variant: 0xa7 & 0xc0 is 0x80.
    EXPECT_EQ(u.octets()[8] & 0xc0, 0x80);
    const std::string text = u.to_string();
    EXPECT_EQ(text.size(), 36u);
    // Index 14 is the first digit of the third group, after 8 digits, a hyphen, 4 digits and a
    // hyphen; it shows the version.
    EXPECT_EQ(text[14], '4');
    seen.insert(text);
  }
  // A repeated value would shrink the set. With 122 random bits each, a chance repeat among 64 is
  // negligible.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_NE(random_bytes(32), random_bytes(32));
}

TEST(Uuid, ParsesTheFourTextForms) {
  const std::string_view expected = "f81d4fae-7dec-11d0-a765-00a0c91e6bf6";
  for (std::string_view text : {
           "f81d4fae7dec11d0a76500a0c91e6bf6",
           "F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6",
           "{f81d4fae-7dec-11d0-a765-00a0c91e6bf6}",
           "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
           "URN:UUID:F81D4FAE-7dec-11d0-a765-00a0c91e6bf6",
       }) {
    auto u = Uuid::parse(text);
    ASSERT_TRUE(u.has_value()) << text;
    EXPECT_EQ(u->to_string(), expected);
    EXPECT_EQ(u->to_simple_string(), "f81d4fae7dec11d0a76500a0c91e6bf6");
  }
  // The accepted forms are 32, 36, 38 and 45 characters long. Several texts here have one of those
  // lengths and must fail on content instead, such as the misplaced hyphen (36), the round
  // brackets (38), "uri:" (45) and the leading plus sign (32).
  for (std::string_view text : {
           "",
           "12345",
           "f81d4fae-7dec-11d0-a765-00a0c91e6bf",     // 35
           "f81d4fae7-dec-11d0-a765-00a0c91e6bf6",    // hyphen misplaced
           "f81d4fae-7dec-11d0-a765_00a0c91e6bf6",
           "g81d4fae-7dec-11d0-a765-00a0c91e6bf6",
           "{f81d4fae-7dec-11d0-a765-00a0c91e6bf6",   // 37
           "(f81d4fae-7dec-11d0-a765-00a0c91e6bf6)",
           "uri:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
           "urn:uuid:{f81d4fae-7dec-11d0-a765-00a0c91e6bf6}",
           "urn:uuid:f81d4fae7dec11d0a76500a0c91e6bf6",
           " f81d4fae7dec11d0a76500a0c91e6bf6",
           "+81d4fae7dec11d0a76500a0c91e6bf6",
       }) {
    EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
  }
}

TEST(Uuid, NilUuid) {
  // A default-constructed value is nil rather than uninitialised.
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000")->is_nil());
  EXPECT_FALSE(Uuid::kNamespaceDns.is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace halvenrod::crypto
