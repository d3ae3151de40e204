/*
 * Exercises the configuration from JSON text to trust decisions. The small builders make a valid
 * record, and the tests then damage one part at a time, either in the text before reading or in
 * the struct after it. The read tests look at parsing alone; the others call the validators and
 * compare the exact message, which shows which check refused the input. Table rows name the input
 * on failure, so a broken rule can be traced to its row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/base64.hpp"
#include "common/crypto/ed25519.hpp"
#include "core/config/config_checks.hpp"
#include "core/config/launcher_config.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::core {
namespace {

// A new key pair is made on each run and its secret half dropped, since nothing here is signed;
// the tests need only a public key that decodes to a valid point.
const std::string kKey = crypto::base64_encode(crypto::ByteView(crypto::ed25519_generate().public_key));

// `extra` is spliced in just before the closing brace, so it has to begin with a comma. The base
// text leaves out portableData, localClient and lan, which lets callers add them without repeating
// a key.
std::string config_text(std::string extra = "", std::string key = kKey) {
  return R"({"catalogUrl":"https://files.example.org/catalog.json","authBaseUrl":"https://id.example.org/",)"
         R"("publicKey":")" + key + R"(","downloadOrigins":["https://files.example.org/packs/","https://cdn.modrinth.com/"],)"
         R"("development":false)" + extra + "}";
}

LauncherConfig config(std::string extra = "", std::string key = kKey) {
  auto c = read_launcher_config(config_text(std::move(extra), std::move(key)));
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a result that holds a value.
  EXPECT_TRUE(c) << c.error().text();
  // After a failed read the test goes on with a default record instead of dereferencing an empty
  // result; the failure is already recorded.
  return c ? *c : LauncherConfig{};
}

url::Url parse(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : url::Url{};
}

TEST(LauncherConfigRead, BuiltInConfigurationParsesAndValidates) {
  // In a build with HALV_TEST_HOOKS, HALVENROD_TEST_CONFIG would replace the embedded text, so the
  // values expected below hold only when that variable is unset or empty.
  auto c = builtin_launcher_config();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_TRUE(validate_launcher_config(*c));
  EXPECT_TRUE(c->portable_data);
  EXPECT_TRUE(c->local_client);
  EXPECT_FALSE(c->development);
  EXPECT_FALSE(c->lan);
  ASSERT_EQ(c->download_origins.size(), 2u);
  EXPECT_EQ(c->download_origins[1].href(), "https://cdn.modrinth.com/");
}

TEST(LauncherConfigRead, StrictRecord) {
  struct Case {
    std::string text;
    bool parses;
  };
  // The refused rows cover an unknown key, a repeated key, a LAN block without serverId, an
  // address without a port, text that is not a URL, a missing development flag, trailing data and
  // an array instead of an object. An empty publicKey is no reason for refusal at this stage,
  // because the key is kept as plain text until trust_key decodes it.
  const std::vector<Case> cases = {
      {config_text(), true},
      {config_text(R"(,"lan":null)"), true},
      {config_text(R"(,"portableData":true,"localClient":false)"), true},
      {config_text(R"(,"extra":1)"), false},
      {config_text(R"(,"catalogUrl":"https://a.example/")"), false},
      {config_text(R"(,"lan":{"origin":"https://home.example.lan/","serverAddress":"192.168.1.5:25565"})"), false},
      {config_text(R"(,"lan":{"origin":"https://home.example.lan/","serverAddress":"192.168.1.5","serverId":"home"})"),
       false},
      {R"({"catalogUrl":"not a url","authBaseUrl":"https://id.example.org/","publicKey":"","downloadOrigins":[],"development":false})",
       false},
      {R"({"catalogUrl":"https://a/","authBaseUrl":"https://b/","publicKey":"","downloadOrigins":[]})", false},
      {config_text() + " x", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    auto r = read_launcher_config(c.text);
    EXPECT_EQ(r.has_value(), c.parses) << c.text << (r ? "" : " -> " + r.error().text());
  }
  // A second read without the optional keys pins their defaults, which the table above cannot show
  // because it checks only whether the text parses.
  auto absent = read_launcher_config(config_text());
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->portable_data);
  EXPECT_FALSE(absent->local_client);
  EXPECT_FALSE(absent->lan);
}

TEST(ValidateLauncherConfig, StepsInOrder) {
  const std::string dev = std::string(kDevelopmentConfigMessage);
  const std::string https = std::string(kHttpsRequiredMessage);
  // Development is refused before any URL is looked at.
  auto c = config("", "not-a-key");
  // The record now has three faults: the development flag, an http catalog URL and an undecodable
  // key. Each one is repaired after its message is seen, so the next message proves the order of
  // the checks.
  c.development = true;
  c.catalog_url = parse("http://files.example.org/catalog.json");
  EXPECT_TRUE(failure_of(validate_launcher_config(c)).is_invalid(dev));
  c.development = false;
  EXPECT_TRUE(failure_of(validate_launcher_config(c)).is_invalid(https));
  c.catalog_url = parse("https://files.example.org/catalog.json");
  EXPECT_TRUE(failure_of(validate_launcher_config(c)).is_invalid(kBadTrustKeyMessage));

  // The host "home" has no dot, while the address, the id and the key are all acceptable, so the
  // LAN message can come only from the origin.
  auto lan = config(R"(,"lan":{"origin":"https://home/","serverAddress":"192.168.1.5:25565","serverId":"home"})");
  EXPECT_TRUE(failure_of(validate_launcher_config(lan)).is_invalid(kBadLanConfigMessage));

  auto empty = config();
  // An empty list passes validation because the https loop has nothing to reject, yet it leaves no
  // origin to match, so even a well-formed https URL is refused.
  empty.download_origins.clear();
  EXPECT_TRUE(validate_launcher_config(empty));
  EXPECT_TRUE(failure_of(check_trusted_source(empty, parse("https://files.example.org/a.jar"))).is_invalid(
      kUntrustedSourceMessage));
}

TEST(RequireHttps, Table) {
  struct Case {
    std::string url;
    bool passes;
  };
  // Upper-case scheme and host pass because the URL parser lowers them before the comparison. A
  // password without a user name still counts as credentials, and a lone "#" counts as a fragment
  // even though it is empty.
  const std::vector<Case> cases = {
      {"https://files.example.org/catalog.json", true},
      {"HTTPS://Files.Example.org/catalog.json", true},
      {"https://files.example.org/catalog.json?v=2", true},
      {"https://files.example.org", true},
      {"http://files.example.org/catalog.json", false},
      {"https://user@files.example.org/", false},
      {"https://:secret@files.example.org/", false},
      {"https://files.example.org/#top", false},
      {"https://files.example.org/#", false},
      {"ftp://files.example.org/", false},
  };
  for (const auto& c : cases) {
    auto r = require_https(parse(c.url));
    EXPECT_EQ(r.has_value(), c.passes) << c.url;
    // The error may be read only when the result holds one, hence the guard; a row that wrongly
    // passes is caught by the line above.
    if (!r) {
      EXPECT_TRUE(r.error().is_invalid(kHttpsRequiredMessage));
    }
  }
}

TEST(CheckTrustedSource, OriginsOnly) {
  const auto c = config();
  struct Case {
    std::string url;
    std::string_view error;  // empty: trusted
  };
  // The configuration lists two origins, one of them with the path /packs/. Another path,
  // upper-case letters or an explicit port 443 still give the same origin, while port 8443 makes a
  // different one. The last two rows would match by host, but require_https runs first, so they
  // report the https message instead of the source one.
  const std::vector<Case> cases = {
      {"https://files.example.org/packs/mods/a.jar", ""},
      {"https://files.example.org/elsewhere/a.jar?x=1", ""},
      {"https://FILES.example.org:443/a.jar", ""},
      {"https://cdn.modrinth.com/data/x.jar", ""},
      {"https://files.example.org:8443/a.jar", kUntrustedSourceMessage},
      {"https://other.example.org/a.jar", kUntrustedSourceMessage},
      {"http://files.example.org/a.jar", kHttpsRequiredMessage},
      {"https://me@files.example.org/a.jar", kHttpsRequiredMessage},
  };
  for (const auto& k : cases) {
    auto r = check_trusted_source(c, parse(k.url));
    if (k.error.empty()) {
      EXPECT_TRUE(r) << k.url;
    } else {
      // ASSERT leaves the test at once, so error() below is not reached for a URL that was wrongly
      // trusted.
      ASSERT_FALSE(r) << k.url;
      EXPECT_TRUE(r.error().is_invalid(k.error)) << k.url << ": " << r.error().message;
    }
  }
}

TEST(ValidateLanConfig, Table) {
  // This baseline must pass, or the refusals below would prove nothing. The three helpers copy it
  // and change a single field, so each refused row has one cause.
  const LanConfig good{parse("https://home.example/"), {{192, 168, 1, 5}, 25565}, "home-server_1"};
  ASSERT_TRUE(validate_lan_config(good));
  struct Case {
    std::string name;
    LanConfig lan;
    bool passes;
  };
  auto with_origin = [&](std::string_view o) {
    LanConfig l = good;
    l.origin = parse(o);
    return l;
  };
  auto with_address = [&](std::array<std::uint8_t, 4> octets, std::uint16_t port) {
    LanConfig l = good;
    l.server_address = {octets, port};
    return l;
  };
  auto with_id = [&](std::string id) {
    LanConfig l = good;
    l.server_id = std::move(id);
    return l;
  };
  // Rows sit on both sides of each limit: second octets 15, 31 and 32 after 172, ids of 48 and 49
  // characters. An explicit port 443 is dropped as the https default, but port 0 survives parsing
  // and has to be refused by the check.
  const std::vector<Case> cases = {
      {"explicit port 8443", with_origin("https://home.example:8443/"), true},
      {"explicit port 443", with_origin("https://home.example:443/"), true},
      {"single label", with_origin("https://home/"), false},
      {"trailing dot", with_origin("https://home.example./"), false},
      {"ipv4 host", with_origin("https://192.168.1.5/"), false},
      {"ipv6 host", with_origin("https://[::1]/"), false},
      {"http", with_origin("http://home.example/"), false},
      {"path", with_origin("https://home.example/a"), false},
      {"query", with_origin("https://home.example/?"), false},
      {"fragment", with_origin("https://home.example/#"), false},
      {"port 0", with_origin("https://home.example:0/"), false},
      {"user", with_origin("https://u@home.example/"), false},
      {"172.31.255.255", with_address({172, 31, 255, 255}, 25565), true},
      {"10.0.0.1", with_address({10, 0, 0, 1}, 25565), true},
      {"172.32.0.1", with_address({172, 32, 0, 1}, 25565), false},
      {"172.15.0.1", with_address({172, 15, 0, 1}, 25565), false},
      {"192.169.0.1", with_address({192, 169, 0, 1}, 25565), false},
      {"11.0.0.1", with_address({11, 0, 0, 1}, 25565), false},
      {"address port 0", with_address({10, 0, 0, 1}, 0), false},
      {"48 chars", with_id(std::string(48, 'a')), true},
      {"49 chars", with_id(std::string(49, 'a')), false},
      {"empty id", with_id(""), false},
      {"upper case id", with_id("Home"), false},
  };
  for (const auto& c : cases) {
    auto r = validate_lan_config(c.lan);
    EXPECT_EQ(r.has_value(), c.passes) << c.name;
    if (!r) {
      EXPECT_TRUE(r.error().is_invalid(kBadLanConfigMessage)) << c.name;
    }
  }
}

TEST(TrustKey, Table) {
  const auto pair = crypto::ed25519_generate();
  const std::string good = crypto::base64_encode(crypto::ByteView(pair.public_key));
  crypto::Bytes not_point(32, 0);
  // Ed25519 stores y with its lowest byte first, so setting the first byte gives y = 2. The length
  // is a correct 32 bytes, which leaves the point check as the only ground for refusal.
  not_point[0] = 2;  // y = 2 has no x on the curve
  crypto::Bytes short_key(31, 7), long_key(33, 7);
  struct Case {
    std::string name;
    std::string key;
    bool passes;
  };
  // Keys of 31, 32 and 33 bytes all encode to 44 characters, so only the decoded length tells them
  // apart. Dropping the final "=" leaves 43, which strict decoding refuses, and "-" and "_" belong
  // to the URL alphabet rather than the standard one.
  const std::vector<Case> cases = {
      {"valid", good, true},
      {"no padding", good.substr(0, good.size() - 1), false},
      {"31 bytes", crypto::base64_encode(crypto::ByteView(short_key)), false},
      {"33 bytes", crypto::base64_encode(crypto::ByteView(long_key)), false},
      {"not a point", crypto::base64_encode(crypto::ByteView(not_point)), false},
      {"url alphabet", "-_" + good.substr(2), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    LauncherConfig cfg;
    // trust_key reads nothing but public_key, so the rest of the record can stay at its defaults.
    cfg.public_key = c.key;
    auto r = trust_key(cfg);
    EXPECT_EQ(r.has_value(), c.passes) << c.name;
    if (!r) {
      EXPECT_TRUE(r.error().is_invalid(kBadTrustKeyMessage)) << c.name;
    }
  }
}

}  // namespace
}  // namespace halvenrod::core
