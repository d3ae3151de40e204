/*
 * Tests the session exchange from its single checks up to whole runs over HTTP. The plain tests
 * cover the expiry window, profile ids, the device binding and the signed text without a server.
 * The fixture makes a fresh key, a matching record and a small server that knows the public key,
 * and its tests then replace single answers to provoke each refusal. Test code and server handlers
 * share those answers under a mutex. A fixed clock makes the time limits exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "common/crypto/base64.hpp"
#include "common/crypto/random.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "core/lan_auth/lan_session.hpp"
#include "testsupport/server.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

using namespace halvenrod;
using namespace halvenrod::core;
using testsupport::Reply;

namespace {

constexpr std::string_view kHomeHost = "home.halvenrod.test";
const std::string kProfileId = "5f1c2a9e-3b7d-4c1e-9a2b-6d4e8f0a1b2c";

// Every check reads one fixed moment, so a margin of a millisecond is as firm on a loaded
// machine as on an idle one.
std::uint64_t now_ms() {
  static const auto fixed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  return fixed;
}
std::chrono::nanoseconds fixed_clock() { return std::chrono::milliseconds(now_ms()); }

// A missing or non-string member becomes empty text, which then fails the challenge or signature
// check and gives 403.
std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->kind() == json::Value::Kind::String ? std::string(v->str()) : std::string();
}

// A home server that hands out one challenge and issues a session only for a signature of the
// device's key over the exact four-line text.
class FakeHomeServer {
 public:
  // Takes only the public key, so the server can check a signature but not make one.
  explicit FakeHomeServer(crypto::Ed25519PublicKey key) : key_(key) {
    testsupport::ServerOptions options;
    options.extra_names = {std::string(kHomeHost)};
    server_ = std::move(testsupport::Server::start(options).value());
    hooks_ = std::make_unique<testsupport::ScopedTestHooks>(
        std::vector<std::string>{testsupport::ScopedTestHooks::route(kHomeHost, 8443, *server_)});
    server_->on("POST", "/lan/v1/challenge", [this](const testsupport::RecordedRequest&) {
      std::lock_guard lock(mutex_);
      // A non-empty override replaces the whole answer, letting a test send a malformed challenge
      // with a valid expiry.
      if (!challenge_reply.empty()) return Reply::text(200, challenge_reply, "application/json");
      return Reply::text(200, R"({"challenge":")" + challenge + R"(","expiresAt":)" + std::to_string(now_ms() + 30000) + "}",
                         "application/json");
    });
    server_->on("POST", "/lan/v1/session", [this](const testsupport::RecordedRequest& r) {
      std::lock_guard lock(mutex_);
      auto body = json::parse(r.body);
      if (!body) return Reply::text(400, "");
      // The text is spelled out here and not built with lan_session_text, so a change in the
      // client's format makes the signature fail.
      const std::string text = "HALVENROD-LAN-SESSION-V1\nhttps://home.halvenrod.test:8443\n" + text_of(*body, "deviceId") +
                               "\n" + text_of(*body, "challenge");
      auto signature = crypto::base64_decode_url_unpadded(text_of(*body, "signature"));
      // The challenge is compared but not used up, so one fixture can open several sessions in a
      // row.
      if (!signature || text_of(*body, "challenge") != challenge) return Reply::text(403, "");
      auto parsed = crypto::ed25519_signature_from_bytes(*signature);
      if (!parsed || !crypto::ed25519_verify(key_, text, *parsed)) return Reply::text(403, "");
      // The override applies only after the signature has passed, so a refusal of such an answer
      // concerns the answer itself.
      if (!session_reply.empty()) return Reply::text(200, session_reply, "application/json");
      return Reply::text(200, session_json("HLANV1.token", "Steve", now_ms() + 1800000), "application/json");
    });
  }

  // Inserts the token and name without escaping, so they must not hold quotes or backslashes.
  static std::string session_json(std::string_view token, std::string_view name, std::uint64_t expires) {
    return R"({"accessToken":")" + std::string(token) + R"(","clientToken":"c","selectedProfile":{"id":")" + kProfileId +
           R"(","name":")" + std::string(name) + R"("},"expiresAt":)" + std::to_string(expires) + "}";
  }

  testsupport::Server& server() { return *server_; }
  // Guards the replies below. Tests must release it before opening a session, because the handlers
  // lock it as well and the client would wait for them.
  std::mutex mutex_;
  std::string challenge = crypto::base64_encode_url_unpadded(crypto::random_bytes(32));
  std::string challenge_reply;
  std::string session_reply;

 private:
  crypto::Ed25519PublicKey key_;
  // Members are destroyed in reverse order, so the hooks go first and no route is left pointing at
  // a stopped server.
  std::unique_ptr<testsupport::Server> server_;
  std::unique_ptr<testsupport::ScopedTestHooks> hooks_;
};

// `text` followed by spaces up to `size` bytes.
std::string pad_to(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

class LanSession : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    // Skipping in SetUp also keeps the test body from running, so it never meets the empty home_.
    GTEST_SKIP() << "the fake home server is trusted only with the test hooks";
#endif
    crypto::random_fill(device_.seed);
    const auto keys = crypto::ed25519_from_seed(device_.seed);
    device_.origin = "https://home.halvenrod.test:8443/";
    // Derived from the same seed as the server's key, so the untouched record passes
    // check_device_binding.
    device_.device_id = device_id_of(keys.public_key);
    device_.selected_profile = {kProfileId, "Steve"};
    device_.expires_at = now_ms() + 86400000;
    // Given without a final "/"; parsing normalises it, so its href equals the origin in the
    // record above.
    lan_.origin = url::parse("https://home.halvenrod.test:8443").value();
    // The client pins this address, but the test route for host and port 8443 leads to the local
    // server.
    lan_.server_address = {{10, 0, 0, 5}, 25565};
    lan_.server_id = "home";
    home_ = std::make_unique<FakeHomeServer>(keys.public_key);
  }
  LanDevice device_;
  LanConfig lan_;
  std::unique_ptr<FakeHomeServer> home_;
};

}  // namespace

TEST(LanChecks, ExpiryWindowAndProfileIds) {
  // Exact edges: the expiry must lie after now and at most window + 60 s ahead.
  for (const auto& [expires, accepted] : {std::pair{now_ms() - 1, false}, std::pair{now_ms(), false},
                                          std::pair{now_ms() + 1, true}, std::pair{now_ms() + 61000, true},
                                          std::pair{now_ms() + 61001, false}}) {
    // The window is 1000 ms, so with the 60000 ms allowance the last accepted expiry is 61000 ms
    // ahead.
    auto checked = check_expiry_window(expires, 1000, fixed_clock);
    EXPECT_EQ(checked.has_value(), accepted) << expires - now_ms();
    if (!accepted && !checked) {
      EXPECT_EQ(checked.error().message, kLanExpiryRefused);
    }
  }
  // Cut to whole milliseconds, -1 ns would become 0 and an expiry of 1 would look valid. Only a
  // test on the raw clock value catches it.
  auto before_1970 = check_expiry_window(1, 1000, [] { return std::chrono::nanoseconds(-1); });
  ASSERT_FALSE(before_1970);
  EXPECT_EQ(before_1970.error().message, kCheckDeviceClock);
  // The same id in upper case with hyphens and in lower case without them is one profile. Nil ids
  // and unparsable text match nothing, even when both sides are alike.
  EXPECT_TRUE(same_profile_id("5F1C2A9E-3B7D-4C1E-9A2B-6D4E8F0A1B2C", "5f1c2a9e3b7d4c1e9a2b6d4e8f0a1b2c"));
  EXPECT_FALSE(same_profile_id("00000000-0000-0000-0000-000000000000", "00000000000000000000000000000000"));
  EXPECT_FALSE(same_profile_id("x", "x"));
}

TEST(LanChecks, DeviceBinding) {
  LanDevice device{.origin = "https://home.example.net/", .device_id = "", .seed = {},
                   .selected_profile = {kProfileId, "Steve"}, .expires_at = 0};
  crypto::random_fill(device.seed);
  // The record starts out consistent, so each case below fails only because of its own change.
  device.device_id = device_id_of(crypto::ed25519_from_seed(device.seed).public_key);
  crypto::Ed25519Seed other_seed{};
  crypto::random_fill(other_seed);
  // A well-formed id that belongs to another key, which shows that the id is recomputed from the
  // seed and not just checked for form.
  const std::string other_id = device_id_of(crypto::ed25519_from_seed(other_seed).public_key);

  struct Case {
    std::string_view configured_origin;
    std::function<void(LanDevice&)> change;
    bool bound;
  };
  const auto same = [](LanDevice&) {};
  // The configured origin may be written in several ways because it is parsed. The stored origin
  // is compared as it stands, so losing its final "/" breaks the binding. A profile id in braces
  // still parses as a UUID, while a nil id, a plain word or a two-letter name is refused.
  for (const Case& c : {
           Case{"https://home.example.net", same, true},  // normalised with its final "/"
           Case{"https://home.example.net:443/", same, true},
           Case{"https://home.example.net:8443/", same, false},
           Case{"https://other.example.net/", same, false},
           Case{"https://home.example.net/", [](LanDevice& d) { d.origin = "https://home.example.net"; }, false},
           Case{"https://home.example.net/",
                [](LanDevice& d) { d.selected_profile.id = "{5F1C2A9E-3B7D-4C1E-9A2B-6D4E8F0A1B2C}"; }, true},
           Case{"https://home.example.net/",
                [](LanDevice& d) { d.selected_profile.id = "00000000-0000-0000-0000-000000000000"; }, false},
           Case{"https://home.example.net/", [](LanDevice& d) { d.selected_profile.id = "steve"; }, false},
           Case{"https://home.example.net/", [](LanDevice& d) { d.selected_profile.name = "St"; }, false},
           Case{"https://home.example.net/", [&](LanDevice& d) { d.device_id = other_id; }, false},
       }) {
    LanConfig lan{url::parse(c.configured_origin).value(), {{10, 0, 0, 5}, 25565}, "home"};
    // Each case alters a copy, so no change carries over to the next.
    LanDevice changed = device;
    c.change(changed);
    auto keys = check_device_binding(changed, lan);
    if (c.bound) {
      ASSERT_TRUE(keys) << c.configured_origin << " " << changed.selected_profile.id;
      // A successful check hands back the pair derived from the seed, ready for signing.
      EXPECT_EQ(keys->public_key, crypto::ed25519_from_seed(device.seed).public_key);
    } else {
      EXPECT_EQ(keys.error().message, kDeviceBindingMismatch) << c.configured_origin << " " << changed.origin;
    }
  }
}

TEST(LanChecks, SignedTextLines) {
  // The default port 443 disappears from the origin line and any other port stays. Neither form
  // ends in "/", and no newline follows the challenge.
  EXPECT_EQ(lan_session_text(url::parse("https://home.example.net:443/").value(), "dev", "ch"),
            "HALVENROD-LAN-SESSION-V1\nhttps://home.example.net\ndev\nch");
  EXPECT_EQ(lan_session_text(url::parse("https://home.example.net:8443/").value(), "dev", "ch"),
            "HALVENROD-LAN-SESSION-V1\nhttps://home.example.net:8443\ndev\nch");
}

// A full run against the server, which issues the token only if the signature verifies over its
// own copy of the text.
TEST_F(LanSession, SignedExchangeThroughThePinnedClient) {
  auto session = open_lan_session(lan_, device_, fixed_clock);
  ASSERT_TRUE(session) << developer_line(session.error());
  EXPECT_EQ(session->access_token, "HLANV1.token");
  EXPECT_EQ(session->selected_profile, (Profile{kProfileId, "Steve"}));
  auto sent = home_->server().requests_for("/lan/v1/session");
  ASSERT_EQ(sent.size(), 1u);
  // The connection goes to the local server, yet the header still names the configured host and
  // port.
  EXPECT_EQ(sent[0].header("Host"), "home.halvenrod.test:8443");
  EXPECT_FALSE(sent[0].header("User-Agent"));
  // The first request carries the device id alone; nothing signed or secret is sent for a
  // challenge.
  EXPECT_EQ(home_->server().requests_for("/lan/v1/challenge")[0].body, R"({"deviceId":")" + device_.device_id + R"("})");

  // A record whose key does not match its device id cannot sign.
  LanDevice foreign = device_;
  // Flipping one bit gives another key pair while the device id stays, so the record fails its
  // binding check before any request.
  foreign.seed[0] ^= 1;
  EXPECT_EQ(failure_of(open_lan_session(lan_, foreign, fixed_clock)).message, kDeviceBindingMismatch);
}

TEST_F(LanSession, RefusedChallengesAndSessions) {
  // 32 bytes take 43 characters plus one "=", so this is a correct value apart from the padding.
  const std::string padded = crypto::base64_encode(crypto::random_bytes(32), crypto::Base64Alphabet::UrlSafe);
  // The second value swaps the "=" for an "A": 44 characters decode to 33 bytes and fail on
  // length. The last two are cleanly encoded but one byte short and one byte long.
  for (std::string bad : {padded, padded.substr(0, 43) + "A", crypto::base64_encode_url_unpadded(crypto::random_bytes(31)),
                          crypto::base64_encode_url_unpadded(crypto::random_bytes(33))}) {
    {
      std::lock_guard lock(home_->mutex_);
      home_->challenge_reply = R"({"challenge":")" + bad + R"(","expiresAt":)" + std::to_string(now_ms() + 30000) + "}";
    }
    EXPECT_EQ(failure_of(open_lan_session(lan_, device_, fixed_clock)).message, kBadLanChallenge) << bad;
  }
  // No session request was sent, so each bad challenge was refused before anything was signed.
  EXPECT_TRUE(home_->server().requests_for("/lan/v1/session").empty());
  {
    std::lock_guard lock(home_->mutex_);
    // Brings the server's own valid challenge back, so the cases below fail or pass on the session
    // answer alone.
    home_->challenge_reply.clear();
  }

  struct Case {
    std::string reply;
    // Empty when the session should be accepted, otherwise the expected error message.
    std::string_view sentence;
  };
  // The bare prefix is enough for the token check, while a name in another letter case or a token
  // without the prefix is refused. The expiry just past the device trust is about 24 hours ahead,
  // so the session window rejects it before the comparison with the trust is reached. The 16385
  // spaces are refused for size before any parsing; one byte less, padded after valid JSON, is
  // still read.
  for (const Case& c : {Case{FakeHomeServer::session_json("HLANV1.", "Steve", now_ms() + 60000), ""},
                        Case{FakeHomeServer::session_json("HLANV1.t", "steve", now_ms() + 60000), kBadLanSession},
                        Case{FakeHomeServer::session_json("central", "Steve", now_ms() + 60000), kBadLanSession},
                        Case{FakeHomeServer::session_json("HLANV1.t", "Steve", now_ms() + 1861000), kLanExpiryRefused},
                        Case{FakeHomeServer::session_json("HLANV1.t", "Steve", device_.expires_at + 1), kLanExpiryRefused},
                        Case{std::string(16385, ' '), kHomeAnswerTooLarge},
                        // The size limit counts bytes, valid JSON or not.
                        Case{pad_to(FakeHomeServer::session_json("HLANV1.t", "Steve", now_ms() + 60000), 16384), ""},
                        Case{pad_to(FakeHomeServer::session_json("HLANV1.t", "Steve", now_ms() + 60000), 16385),
                             kHomeAnswerTooLarge}}) {
    {
      // The inner scope frees the mutex before the exchange starts, since the session handler
      // needs it.
      std::lock_guard lock(home_->mutex_);
      home_->session_reply = c.reply;
    }
    auto session = open_lan_session(lan_, device_, fixed_clock);
    if (c.sentence.empty()) {
      EXPECT_TRUE(session) << developer_line(session.error());
    } else {
      EXPECT_EQ(session.error().message, c.sentence) << c.reply.substr(0, 80);
    }
  }

  // A session may not outlive the device trust, even within its own 30 minutes; one that ends
  // with the trust is fine.
  device_.expires_at = now_ms() + 600000;
  // The trust now ends in 10 minutes, well inside the session window, so only the comparison with
  // the trust can refuse. One millisecond past it fails and the same instant passes. The record
  // needs no new id, because the binding does not cover the expiry.
  for (std::uint64_t offset : {std::uint64_t{1}, std::uint64_t{0}}) {
    {
      std::lock_guard lock(home_->mutex_);
      home_->session_reply = FakeHomeServer::session_json("HLANV1.t", "Steve", device_.expires_at + offset);
    }
    auto session = open_lan_session(lan_, device_, fixed_clock);
    if (offset == 1) {
      EXPECT_EQ(failure_of(session).message, kBadLanSession);
    } else {
      EXPECT_TRUE(session) << developer_line(session.error());
    }
  }
}
