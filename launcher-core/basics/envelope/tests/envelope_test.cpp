/*
 * Covers opening a signed envelope: what comes back on success, which error each kind of damage
 * gives, and the exact size limit. A signer with its own key pair supplies both the envelope and a
 * configuration trusting that key, so pairing one signer's envelope with another's configuration
 * gives a well-formed but unverified document. The messages show how far open_envelope got before
 * it stopped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/base64.hpp"
#include "common/crypto/ed25519.hpp"
#include "core/config/config_checks.hpp"
#include "core/envelope/envelope.hpp"
#include "core/fixtures/test_signer.hpp"

namespace halvenrod::core {
namespace {

using crypto::base64_encode;

// config() fills in only the public key, the one setting open_envelope depends on, so this record
// would not pass full validation.
struct Signer : fixtures::TestSigner {
  LauncherConfig config() const {
    LauncherConfig c;
    c.public_key = public_key();
    return c;
  }
};

TEST(OpenEnvelope, ReturnsTheVerifiedPayloadBytes) {
  const Signer signer;
  const std::string payload = R"({"schema":1,"anything":"goes"})";
  auto opened = open_envelope(signer.config(), signer.envelope(payload));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, payload);

  // Key order and white space of the wrapper play no part.
  const std::string reordered = "\n { \"signature\" : \"" + signer.signature(payload) + "\" ,\n \"payload\": \"" +
                                base64_encode(payload) + "\" } \n";
  auto again = open_envelope(signer.config(), reordered);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, payload);
}

TEST(OpenEnvelope, Refusals) {
  const Signer signer;
  // A second signer has a different key pair, which the "other key" row uses to check a sound
  // envelope against the wrong key.
  const Signer other;
  const std::string payload = R"({"schema":1})";
  const std::string good_sig = signer.signature(payload);
  const std::string good_payload = base64_encode(payload);
  // `extra` lands after the signature value and before the closing brace, so a further key must
  // bring its own comma.
  auto env = [](std::string p, std::string s, std::string extra = "") {
    return R"({"payload":")" + p + R"(","signature":")" + s + "\"" + extra + "}";
  };
  std::string tampered = payload;
  // Index 2 is the "s" of "schema", so the payload stays valid JSON of the same length and only
  // the signature check can notice the change.
  tampered[2] = 'S';
  const auto sig_bytes = crypto::ed25519_sign(signer.pair.secret_key, payload);
  // An Ed25519 signature is 64 bytes. One byte fewer and one byte more both survive base64
  // decoding and are refused by the length check that follows.
  const std::string sig63 = base64_encode(crypto::ByteView(sig_bytes.data(), 63));
  std::vector<std::uint8_t> sig65(sig_bytes.begin(), sig_bytes.end());
  sig65.push_back(0);
  std::string unpadded = base64_encode(std::string_view("{\"a\":1}"));  // 8 bytes -> "...=" padding
  ASSERT_EQ(unpadded.back(), '=');
  // Without this character the length is no longer a multiple of four, which strict base64
  // decoding refuses.
  unpadded.pop_back();
  LauncherConfig bad_key = signer.config();
  // Four characters of valid base64 decode to three bytes, so the refusal comes from the key's
  // length and not from its text.
  bad_key.public_key = "AAAA";

  const std::string json = "json";
  struct Case {
    std::string name;
    std::string envelope;
    LauncherConfig config;
    std::string error;  // "json" for the Json kind
  };
  // Rows follow the order of the steps in open_envelope. Where an early step is under test, the
  // later fields may be wrong too: the unpadded payload carries a signature made for other bytes,
  // but decoding stops before that matters.
  const std::vector<Case> cases = {
      {"not json", "nope", signer.config(), json},
      {"third key", env(good_payload, good_sig, R"(,"x":1)"), signer.config(), json},
      {"repeated key", env(good_payload, good_sig, R"(,"payload":"")"), signer.config(), json},
      {"missing signature", R"({"payload":")" + good_payload + "\"}", signer.config(), json},
      {"trailing data", env(good_payload, good_sig) + "{}", signer.config(), json},
      {"array form", "[\"" + good_payload + "\",\"" + good_sig + "\"]", signer.config(), json},
      {"payload without padding", env(unpadded, good_sig), signer.config(), std::string(kBadPayloadMessage)},
      {"payload not base64", env("!!!!", good_sig), signer.config(), std::string(kBadPayloadMessage)},
      {"signature of 63 bytes", env(good_payload, sig63), signer.config(), std::string(kBadSignatureMessage)},
      {"signature of 65 bytes", env(good_payload, base64_encode(crypto::ByteView(sig65))), signer.config(),
       std::string(kBadSignatureMessage)},
      {"signature not base64", env(good_payload, "a b"), signer.config(), std::string(kBadSignatureMessage)},
      {"unusable key", env(good_payload, good_sig), bad_key, std::string(kBadTrustKeyMessage)},
      {"tampered payload", env(base64_encode(tampered), good_sig), signer.config(),
       std::string(kSignatureRejectedMessage)},
      {"other key", signer.envelope(payload), other.config(), std::string(kSignatureRejectedMessage)},
  };
  for (const auto& c : cases) {
    auto r = open_envelope(c.config, c.envelope);
    ASSERT_FALSE(r) << c.name;
    if (c.error == json) {
      EXPECT_EQ(r.error().kind, CoreErrorKind::Json) << c.name << ": " << r.error().message;
      // Parser details stay in the error's message, while the user sees the same sentence for each
      // of these malformed records.
      EXPECT_EQ(user_message(r.error()), "Неверный формат данных сервера");
    } else {
      EXPECT_TRUE(r.error().is_invalid(c.error)) << c.name << ": " << r.error().message;
    }
  }
}

TEST(OpenEnvelope, SizeLimit) {
  const Signer signer;
  const std::string payload = "{}";
  std::string envelope = signer.envelope(payload);
  // Pad with trailing white space up to the limit: still read; one byte more is refused unread.
  envelope.append(kEnvelopeLimit - envelope.size(), ' ');
  // White space after the object is allowed, so an envelope of exactly 2097152 bytes still opens.
  // The signature is unaffected, because the padding lies outside the payload.
  auto at_limit = open_envelope(signer.config(), envelope);
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  envelope.push_back(' ');
  auto over = open_envelope(signer.config(), envelope);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is_invalid(kEnvelopeTooLargeMessage));
}

}  // namespace
}  // namespace halvenrod::core
