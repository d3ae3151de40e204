/*
 * Tests the catalog from its strict reader and content rules up to full downloads from a local
 * HTTPS server, including the rollback state and the startup report. Text helpers build JSON that
 * is valid by default, and each case then changes one thing, so the resulting error points to one
 * rule. Signer ties a key to a matching configuration, and the fixture adds the server and an
 * empty data folder. State files and reports are compared as exact bytes, so a change of format
 * shows up as well as a change of behaviour.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "core/catalog/catalog.hpp"
#include "core/catalog/load_catalog.hpp"
#include "core/config/config_checks.hpp"
#include "core/digest/sha256.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/fixtures/named_https_server.hpp"
#include "core/fixtures/test_signer.hpp"
#include "testsupport/server.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using testsupport::Reply;

constexpr std::string_view kHost = "files.halvenrod.test";
// Satisfies the lower-case hex rule; no manifest is downloaded here, so it need not match any
// content.
const std::string kHash(64, 'a');

// The extra text goes right before the closing brace, so it has to bring its own leading comma.
// The id is also used in the manifest URL, which keeps the entries of a list distinct.
std::string server_entry(std::string id, std::string extra = "") {
  return R"({"id":")" + id + R"(","name":"Выживание","description":"d","tag":"new","address":"play.example.org:25565",)"
         R"("manifestUrl":"https://files.halvenrod.test/packs/)" + id + R"(.json","manifestSha256":")" + kHash +
         R"(","releaseId":"r1","playable":true,"minecraft":"1.21.1","loaderVersion":"21.1.252")" + extra + "}";
}

// The default expiry is worked out anew on each call, so it lies an hour ahead of that call and
// not of program start.
std::string catalog_payload(std::uint64_t sequence, std::vector<std::string> servers,
                            std::uint64_t expires = unix_seconds_now() + 3600) {
  std::string list;
  for (const auto& s : servers) list += (list.empty() ? "" : ",") + s;
  return R"({"schema":1,"sequence":)" + std::to_string(sequence) + R"(,"expiresAt":)" + std::to_string(expires) +
         R"(,"servers":[)" + list + "]}";
}

// Puts its own public key into the configuration, so envelopes it signs are accepted there and
// those of another Signer are not.
struct Signer : fixtures::TestSigner {
  LauncherConfig config(std::uint16_t port = 443) const {
    // The usual port is left out of the origin. Any other goes into both the catalog URL and the
    // allowed origin, which have to agree.
    const std::string origin = "https://" + std::string(kHost) + (port == 443 ? "" : ":" + std::to_string(port));
    auto c = read_launcher_config(R"({"catalogUrl":")" + origin + R"(/catalog.json","authBaseUrl":"https://id.halvenrod.test/",)"
                                  R"("publicKey":")" + public_key() +
                                  R"(","downloadOrigins":[")" + origin + R"(/"],"development":false})");
    EXPECT_TRUE(c) << c.error().text();
    return *c;
  }
};

TEST(CatalogRead, StrictRecords) {
  EXPECT_TRUE(read_catalog(catalog_payload(1, {server_entry("main")})));
  EXPECT_TRUE(read_catalog(catalog_payload(1, {})));
  // An unknown key and, on the next line, a second "tag" both spoil the whole catalog, not just
  // the one entry.
  EXPECT_FALSE(read_catalog(catalog_payload(1, {server_entry("main", R"(,"extra":1)")})));
  EXPECT_FALSE(read_catalog(catalog_payload(1, {server_entry("main", R"(,"tag":"x")")})));
  EXPECT_FALSE(read_catalog(R"({"schema":1,"sequence":1,"expiresAt":2,"servers":[],"x":0})"));
  // "servers" is required even when there are none; the empty list above is accepted, a missing
  // one is not. The next line gives the same values as a bare array, which is refused too.
  EXPECT_FALSE(read_catalog(R"({"schema":1,"sequence":1,"expiresAt":2})"));
  EXPECT_FALSE(read_catalog(R"([1,1,2,[]])"));
  auto bad_url = server_entry("main");
  // Replaces the five letters of "https", leaving "::::://files...", which has no scheme. The JSON
  // itself stays valid, so only the URL can be the cause.
  bad_url.replace(bad_url.find("https://files"), 5, "::::");
  EXPECT_FALSE(read_catalog(catalog_payload(1, {bad_url})));
}

TEST(ValidateCatalog, RulesInOrder) {
  const Signer signer;
  const auto config = signer.config();
  // A fixed time keeps the expiry cases exact to the second and independent of the computer's
  // clock.
  const std::uint64_t now = 1'800'000'000;
  // Catalogs go through the real reader first, so each case is well formed and can only fail on a
  // content rule. The schema is changed afterwards because the payload helper always writes 1.
  auto with = [&](std::vector<std::string> servers, std::uint64_t expires = 1'800'000'001, int schema = 1) {
    auto c = read_catalog(catalog_payload(7, std::move(servers), expires));
    EXPECT_TRUE(c) << c.error().text();
    c->schema = static_cast<std::uint32_t>(schema);
    return *c;
  };
  std::vector<std::string> hundred, hundred_and_one;
  // The first hundred rounds fill hundred with s0 to s99 and put a "BAD" entry in the other list
  // each time; the last round adds s100 there, which makes 101.
  for (int i = 0; i < 101; ++i) {
    // Broken ids show that the count is checked before any entry.
    (i < 100 ? hundred : hundred_and_one).push_back(server_entry("s" + std::to_string(i)));
    if (i < 100) hundred_and_one.push_back(server_entry("BAD"));
  }
  // Swaps the text between the quotes after the key. It works only for string fields that
  // server_entry writes, so not for "playable", and the new value must not need escaping.
  auto field = [](std::string key, std::string value) {
    std::string s = server_entry("main");
    const std::string k = "\"" + key + "\":\"";
    const std::size_t at = s.find(k) + k.size();
    s.replace(at, s.find('"', at) - at, value);
    return s;
  };
  // The letter takes two bytes in UTF-8, so 50 of them make exactly 100 bytes and 51 make 102.
  // Since no odd size is possible this way, 102 is the nearest value over the limit.
  std::string cyr50, cyr51;
  for (int i = 0; i < 50; ++i) cyr50 += "ж";
  cyr51 = cyr50 + "ж";

  struct Case {
    std::string name;
    Catalog catalog;
    // Empty means the catalog must pass.
    std::string_view error;
  };
  // Most limits are tried on both sides, such as an address of 255 and 256 bytes. "same release
  // ids" passes because both entries carry "r1" and only server ids have to differ. The two
  // manifest rows show that a wrong host and a wrong scheme give different messages.
  const std::vector<Case> cases = {
      {"valid", with({server_entry("main"), server_entry("second")}), ""},
      {"empty", with({}), ""},
      {"expires next second", with({}, now + 1), ""},
      {"expires this second", with({}, now), kExpiredMessage},
      {"schema 2", with({}, now + 10, 2), kExpiredMessage},
      {"100 servers", with(hundred), ""},
      {"101 servers", with(hundred_and_one), kTooManyServersMessage},
      {"upper-case id", with({server_entry("Main")}), kBadServerIdMessage},
      {"id of 65", with({server_entry(std::string(65, 'a'))}), kBadServerIdMessage},
      {"release id", with({field("releaseId", "R1")}), kBadServerIdMessage},
      {"duplicate id", with({server_entry("main"), server_entry("main")}), kBadCatalogMessage},
      {"same release ids", with({server_entry("a"), server_entry("b")}), ""},
      {"upper-case sha", with({field("manifestSha256", std::string(64, 'A'))}), kBadCatalogMessage},
      {"short sha", with({field("manifestSha256", std::string(63, 'a'))}), kBadCatalogMessage},
      {"name of 100 bytes", with({field("name", cyr50)}), ""},
      {"name of 102 bytes", with({field("name", cyr51)}), kBadCatalogMessage},
      {"description of 1501", with({field("description", std::string(1501, 'd'))}), kBadCatalogMessage},
      {"address of 255", with({field("address", std::string(255, 'a'))}), ""},
      {"address of 256", with({field("address", std::string(256, 'a'))}), kBadCatalogMessage},
      {"empty address", with({field("address", "")}), kBadCatalogMessage},
      {"ipv6 address", with({field("address", "[2001:db8::1]:25565")}), ""},
      {"address with space", with({field("address", "a b")}), kBadCatalogMessage},
      {"manifest elsewhere", with({field("manifestUrl", "https://evil.example/m.json")}), kUntrustedSourceMessage},
      {"manifest over http", with({field("manifestUrl", "http://files.halvenrod.test/m.json")}),
       kHttpsRequiredMessage},
  };
  for (const auto& c : cases) {
    // Uses the overload that takes the time, so the real clock plays no part.
    auto r = validate_catalog(c.catalog, config, now);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      // Stops here on an unexpected success, because asking a successful result for its error is
      // undefined.
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().is_invalid(c.error)) << c.name << ": " << r.error().message;
    }
  }
}

// Gives each test its own server and data folder, so a state file written by one test cannot
// affect the next.
class FetchCatalogTest : public fixtures::NamedServerTest {
 protected:
  FetchCatalogTest() : NamedServerTest(std::string(kHost)) {}
  void SetUp() override {
    NamedServerTest::SetUp();
    // A skip or fatal failure in the base set-up only returns from that function, so it has to be
    // checked before going on without a server.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(folder_.created());
    data_ = folder_.path();
  }

  // Sets the reply for later downloads; calling it again is how a test publishes the next catalog.
  void serve(const std::string& envelope) { server_->on("GET", "/catalog.json", Reply::text(200, envelope)); }
  // Returns the raw file text rather than a parsed state, so key order and spacing are compared
  // too.
  std::string state() const { return fixtures::read_bytes(data_ / ".halvenrod" / "catalog-state.json"); }
  void put_state(std::string_view bytes) { fixtures::write_bytes(data_ / ".halvenrod" / "catalog-state.json", bytes); }
  // Spelled out by hand instead of calling write_catalog_state, so a change in the stored format
  // makes the tests fail.
  static std::string state_of(std::uint64_t sequence, const std::string& envelope) {
    return R"({"sequence":)" + std::to_string(sequence) + R"(,"digest":")" + sha256_bytes_hex(envelope) + "\"}";
  }

  Signer signer_;
  fixtures::FreshFolder folder_{"halv-catalog"};
  fs::path data_;
};

TEST_F(FetchCatalogTest, AntiRollback) {
  const auto config = signer_.config();
  const std::string v5 = signer_.envelope(catalog_payload(5, {server_entry("main")}));
  const std::string v4 = signer_.envelope(catalog_payload(4, {server_entry("main")}));
  const std::string v6 = signer_.envelope(catalog_payload(6, {}));
  // Same payload and sequence, but the envelope text gains a space. Its digest therefore differs
  // from that of v5.
  const std::string v5_spaced = signer_.envelope(catalog_payload(5, {server_entry("main")}), " ");
  // Properly signed by the same key with sequence 5, yet with one more server; only the stored
  // digest can tell it from v5.
  const std::string v5_resigned = signer_.envelope(catalog_payload(5, {server_entry("main"), server_entry("b")}));
  const std::string rollback(kCatalogRollbackMessage);

  // First run: accepted, state created with exact bytes.
  serve(v5);
  auto first = fetch_catalog(config, data_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->servers.size(), 1u);
  EXPECT_EQ(state(), state_of(5, v5));

  struct Step {
    std::string name;
    std::string envelope;
    std::string error;        // empty: accepted
    std::string state_after;  // exact file bytes
  };
  // The rows run in order against one state file, so each depends on those before it. A refusal
  // leaves the state alone, which is why the second row still matches v5. Once 6 is accepted, v5
  // is refused although it was good earlier.
  const std::vector<Step> steps = {
      {"lower sequence", v4, rollback, state_of(5, v5)},
      {"same bytes again", v5, "", state_of(5, v5)},
      {"same sequence, white space added", v5_spaced, rollback, state_of(5, v5)},
      {"same sequence, other content", v5_resigned, rollback, state_of(5, v5)},
      {"higher sequence", v6, "", state_of(6, v6)},
      {"back to 5", v5, rollback, state_of(6, v6)},
  };
  for (const auto& s : steps) {
    serve(s.envelope);
    auto r = fetch_catalog(config, data_);
    if (s.error.empty()) {
      EXPECT_TRUE(r) << s.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << s.name;
      EXPECT_TRUE(r.error().is_invalid(s.error)) << s.name << ": " << r.error().message;
    }
    // Checked after refusals as well, since a rejected catalog must not move the stored sequence
    // or digest.
    EXPECT_EQ(state(), s.state_after) << s.name;
  }
}

TEST_F(FetchCatalogTest, StoredStateForms) {
  const auto config = signer_.config();
  const std::string v5 = signer_.envelope(catalog_payload(5, {}));
  serve(v5);

  // With no digest stored, sequence 5 is accepted on its number alone, and the file then gains the
  // digest of the bytes served.
  put_state(R"({"sequence":5,"digest":""})");
  ASSERT_TRUE(fetch_catalog(config, data_));
  EXPECT_EQ(state(), state_of(5, v5));

  // The unknown "note" does not make the state unreadable, but it is gone afterwards because the
  // file is written anew with the known fields only.
  put_state(R"({"sequence":5,"digest":")" + sha256_bytes_hex(v5) + R"(","note":"kept by an older launcher"})");
  ASSERT_TRUE(fetch_catalog(config, data_));
  EXPECT_EQ(state(), state_of(5, v5));

  // A damaged state is read as absent and written anew from the verified catalog, whatever
  // it claimed: deleting it would have had the same effect.
  for (const std::string& damaged : std::vector<std::string>{R"({"sequence":5})", R"({"sequence":"5","digest":""})", "[5]",
                                    R"({"sequence":99,"dig)", std::string("\xff\x00", 2)}) {
    // The cut-off text claims sequence 99. Had that number been used, the served catalog with 5
    // would be refused as older.
    put_state(damaged);
    auto recovered = fetch_catalog(config, data_);
    ASSERT_TRUE(recovered) << damaged << ": " << recovered.error().message;
    EXPECT_EQ(state(), state_of(5, v5)) << damaged;
  }
}

TEST_F(FetchCatalogTest, FailuresBeforeTheStateIsTouched) {
  const std::string valid = signer_.envelope(catalog_payload(1, {}));
  // Expires in the second it is built. The check comes no earlier than that, and an expiry equal
  // to the present is already refused.
  const std::string expired = signer_.envelope(catalog_payload(1, {}, unix_seconds_now()));
  // The signature is good and the payload is valid JSON, so the failure comes from reading it as a
  // catalog.
  const std::string not_catalog = signer_.envelope(R"({"schema":1,"serverId":"main"})");
  // Has a key of its own, while the configuration in that case still names the key of signer_.
  const Signer stranger;
  struct Case {
    std::string name;
    Reply reply;
    LauncherConfig config;
    std::string error;
  };
  // Everything but this flag is valid, and so is the envelope served, so the refusal can only come
  // from the configuration check.
  auto dev = signer_.config();
  dev.development = true;
  // Failures are listed roughly in the order fetch_catalog meets them. 2097153 is 2 * 1024 * 1024
  // + 1, one byte over 2 MiB. A 503 and a 404 give the page the same sentence.
  const std::vector<Case> cases = {
      {"development configuration", Reply::text(200, valid), dev, "Этот файл настроек предназначен только для разработки"},
      {"service down", Reply::text(503, ""), signer_.config(), std::string(kCatalogUnavailableMessage)},
      {"not found", Reply::text(404, ""), signer_.config(), std::string(kCatalogUnavailableMessage)},
      {"too large", Reply::text(200, std::string(2097153, ' ')), signer_.config(), "Слишком большой ответ сервера"},
      {"other signer", Reply::text(200, stranger.envelope(catalog_payload(1, {}))), signer_.config(),
       "Подпись сборки не подтверждена. Установка остановлена"},
      {"signed but not a catalog", Reply::text(200, not_catalog), signer_.config(), "Неверный формат данных сервера"},
      {"expired", Reply::text(200, expired), signer_.config(), std::string(kExpiredMessage)},
  };
  for (const auto& c : cases) {
    server_->on("GET", "/catalog.json", c.reply);
    auto r = fetch_catalog(c.config, data_);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is_invalid(c.error)) << c.name << ": " << r.error().message;
    // All cases share one folder that starts without a state file, so a file left by any of them
    // would be noticed here.
    EXPECT_FALSE(fs::exists(data_ / ".halvenrod" / "catalog-state.json")) << c.name;
  }
}

TEST_F(FetchCatalogTest, LoadCatalogAnswersAndWritesTheReportOnlyInVerificationMode) {
  const auto config = signer_.config();
  // The expiry is fixed instead of relative so that the JSON below can be compared letter by
  // letter.
  const std::string payload = catalog_payload(3, {server_entry("main")}, 1'900'000'000);
  serve(signer_.envelope(payload));
  std::atomic<bool> acknowledged{false};

  auto plain = load_catalog({.config = config, .data_dir = data_, .verification = false,
                             .startup_acknowledged = &acknowledged});
  ASSERT_TRUE(plain) << plain.error().message;
  // The keys follow the order of the field tables, with "offline" last, and the text is compact.
  EXPECT_EQ(json::to_string(*plain),
            R"({"schema":1,"sequence":3,"expiresAt":1900000000,"servers":[{"id":"main","name":"Выживание",)"
            R"("description":"d","tag":"new","address":"play.example.org:25565",)"
            R"("manifestUrl":"https://files.halvenrod.test/packs/main.json","manifestSha256":")" + kHash +
            R"(","releaseId":"r1","playable":true,"minecraft":"1.21.1","loaderVersion":"21.1.252"}],"offline":false})");
  EXPECT_FALSE(fs::exists(data_ / "native-startup.json"));

  // Fetches the same envelope a second time. The rollback check allows it because both sequence
  // and digest match the stored state.
  auto verified = load_catalog({.config = config, .data_dir = data_, .verification = true,
                                .startup_acknowledged = &acknowledged});
  ASSERT_TRUE(verified) << verified.error().message;
  const std::string report = fixtures::read_bytes(data_ / "native-startup.json");
  // Only the start and end are compared as text, since the process id and memory figures between
  // them vary. The end also shows that there is no final newline.
  EXPECT_TRUE(report.starts_with("{\n  \"architecture\": ")) << report;
  EXPECT_TRUE(report.ends_with("\"webview_acknowledged\": false\n}")) << report;
  auto parsed = json::parse(report);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  // Members are collected in the order of the file, so the comparison proves the sorting and not
  // just that the keys are present.
  for (const auto& m : parsed->members()) keys.emplace_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"architecture", "catalog_verified", "credentials_read", "data_directory",
                                            "game_started", "memory", "os", "pid", "servers", "version",
                                            "webview_acknowledged"}));
  EXPECT_EQ(parsed->find("servers")->u(), 1u);
  EXPECT_EQ(parsed->find("os")->str(), "linux");
  // Has to follow the project's version number, as does the same text in the last test.
  EXPECT_EQ(parsed->find("version")->str(), "0.4.19");
  EXPECT_EQ(parsed->find("data_directory")->str(), data_.string());

  // The report is built anew and reads the flag through the pointer, so the change shows without
  // new inputs, and the old file is replaced.
  acknowledged = true;
  ASSERT_TRUE(load_catalog({.config = config, .data_dir = data_, .verification = true,
                            .startup_acknowledged = &acknowledged}));
  const std::string second = fixtures::read_bytes(data_ / "native-startup.json");
  EXPECT_TRUE(second.ends_with("\"webview_acknowledged\": true\n}")) << second;
}

TEST(StartupReport, ExactText) {
  StartupFacts facts;
  // 0xFF can never occur in UTF-8, so it has to come out as EF BF BD, the replacement character.
  // The slash after it ends the hex escape.
  facts.data_directory = std::string("/srv/halv\xFF/data");
  facts.servers = 0;
  // Shifting by 30 gives GiB, and the report counts in MiB: 16 becomes 16384 and 9 becomes 9216.
  // The page file figure is not printed itself.
  facts.memory = {.total_phys = 16ULL << 30, .avail_phys = 9ULL << 30, .avail_page_file = 12ULL << 30};
  facts.pid = 4242;
  facts.os = "linux";
  facts.architecture = "x86_64";
  // Every input is fixed here, so the whole text can be compared, including the indent and the
  // sorted keys of the nested memory object.
  EXPECT_EQ(startup_report_text(facts),
            "{\n"
            "  \"architecture\": \"x86_64\",\n"
            "  \"catalog_verified\": true,\n"
            "  \"credentials_read\": false,\n"
            "  \"data_directory\": \"/srv/halv\xEF\xBF\xBD/data\",\n"
            "  \"game_started\": false,\n"
            "  \"memory\": {\n"
            "    \"automatic\": true,\n"
            "    \"availableMb\": 9216,\n"
            "    \"canAutoLaunch\": false,\n"
            "    \"canLaunch\": false,\n"
            "    \"recommendedMb\": 7168,\n"
            "    \"selectedMb\": 7168,\n"
            "    \"totalMb\": 16384,\n"
            "    \"warning\": null\n"
            "  },\n"
            "  \"os\": \"linux\",\n"
            "  \"pid\": 4242,\n"
            "  \"servers\": 0,\n"
            "  \"version\": \"0.4.19\",\n"
            "  \"webview_acknowledged\": false\n"
            "}");
}

}  // namespace
}  // namespace halvenrod::core
