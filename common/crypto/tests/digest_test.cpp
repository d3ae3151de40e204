/*
 * Checks the digest functions against published answers and against one another. One table of
 * vectors drives both the one-shot call and a Hasher fed in chunks, so both paths have to produce
 * the same hex text. The remaining tests cover the fixed-size helpers and what a Hasher keeps or
 * drops when it is read midway, finished, reset or moved.
 */
#include "common/crypto/digest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/crypto/hex.hpp"

namespace halvenrod::crypto {
namespace {

// The vector table holds a string_view into this string, so the string has to be defined above the
// table: dynamic initialisation within one source file runs in order of definition.
const std::string kMillionA(1'000'000, 'a');
constexpr std::string_view k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

struct Vector {
  DigestAlgorithm algorithm;
  std::string_view input;
  std::string_view hex;
};

// FIPS 180 examples for the SHA family, RFC 1321 for MD5.
const Vector kVectors[] = {
    {DigestAlgorithm::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestAlgorithm::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestAlgorithm::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {DigestAlgorithm::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DigestAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestAlgorithm::Sha1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {DigestAlgorithm::Sha1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {DigestAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestAlgorithm::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::Sha256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {DigestAlgorithm::Sha256, kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {DigestAlgorithm::Sha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {DigestAlgorithm::Sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
};

TEST(Digest, KnownAnswersOneShotAndStreaming) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(v.algorithm) << " len " << v.input.size());
    EXPECT_EQ(digest(v.algorithm, as_bytes(v.input)).hex(), v.hex);

    // Uneven chunks across block boundaries give the same result as one update.
    Hasher h(v.algorithm);
    // The chunk sizes run 1, 4, 13, 40, 121, 364, 93, 280 and so on, staying between 1 and 1000.
    // The loop advances i by the old step before computing the next one, so no byte is skipped or
    // fed twice, and substr shortens the last chunk. An empty input gets no update at all.
    std::size_t step = 1;
    for (std::size_t i = 0; i < v.input.size(); i += step, step = step * 3 % 1000 + 1)
      h.update(v.input.substr(i, step));
    EXPECT_EQ(h.finish().hex(), v.hex);
  }
}

TEST(Digest, TypedHelpersMatchGenericOne) {
  EXPECT_EQ(hex_encode(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex_encode(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Compared with the generic call instead of a literal; the table above already ties that call to
  // the published SHA-512 answer for the same input.
  EXPECT_EQ(hex_encode(sha512("abc")), digest(DigestAlgorithm::Sha512, as_bytes("abc")).hex());
}

TEST(Digest, DigestSoFarLeavesTheHasherGoingOn) {
  Hasher h(DigestAlgorithm::Sha256);
  h.update("abc");
  EXPECT_EQ(h.so_far().hex(), sha256_hex("abc"));
  // The second read must match the first, which shows that reading a digest midway does not add
  // padding to the running state.
  EXPECT_EQ(h.so_far().hex(), sha256_hex("abc"));
  h.update("def");
  EXPECT_EQ(h.finish().hex(), sha256_hex("abcdef"));
}

TEST(Digest, HasherIsReusableAfterFinishAndReset) {
  Hasher h(DigestAlgorithm::Sha256);
  h.update("abc");
  const Digest first = h.finish();
  // There is no reset between finish and this update, so finish itself has to leave the hasher
  // ready for a new message.
  h.update("abc");
  EXPECT_EQ(h.finish(), first);

  // These bytes must vanish with the reset; otherwise the result would cover them as well as
  // "abc".
  h.update("something else entirely");
  h.reset();
  h.update("abc");
  Sha256Digest out{};
  h.finish_into(out);
  EXPECT_EQ(out, sha256("abc"));

  // A moved-to hasher carries on with what was fed before the move.
  Hasher a(DigestAlgorithm::Sha1);
  a.update("ab");
  Hasher b(std::move(a));
  b.update("c");
  EXPECT_EQ(b.finish().hex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace halvenrod::crypto
