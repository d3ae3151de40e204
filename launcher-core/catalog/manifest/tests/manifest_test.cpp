#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config/config_checks.hpp"
#include "core/digest/sha256.hpp"
#include "core/fixtures/named_https_server.hpp"
#include "core/fixtures/test_signer.hpp"
#include "core/manifest/manifest.hpp"
#include "core/paths/relative_path.hpp"
#include "testsupport/server.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::core {
namespace {

using testsupport::Reply;

constexpr std::string_view kHost = "files.halvenrod.test";
const std::string kSha(64, 'c');

struct Signer : fixtures::TestSigner {
  LauncherConfig config() const {
    auto c = read_launcher_config(R"({"catalogUrl":"https://files.halvenrod.test/catalog.json",)"
                                  R"("authBaseUrl":"https://id.halvenrod.test/","publicKey":")" +
                                  public_key() +
                                  R"(","downloadOrigins":["https://files.halvenrod.test/packs/"],"development":false})");
    EXPECT_TRUE(c) << c.error().text();
    return *c;
  }
};

PackFile file(std::string path, FilePolicy policy = FilePolicy::Managed, std::uint64_t size = 10,
              std::string url = "https://files.halvenrod.test/blobs/x", std::string sha = kSha) {
  PackFile f;
  f.path = std::move(path);
  f.size = size;
  f.sha256 = std::move(sha);
  f.url = *url::parse(url);
  f.policy = policy;
  return f;
}

Manifest manifest(std::vector<PackFile> files = {file("mods/a.jar")}) {
  Manifest m;
  m.schema = 1;
  m.server_id = "main";
  m.release_id = "r1";
  m.sequence = 7;
  m.expires_at = 1'900'000'000;
  m.minecraft = "1.21.1";
  m.loader = "neoforge";
  m.loader_version = "21.1.252";
  m.files = std::move(files);
  return m;
}

TEST(ManifestRead, RecordForms) {
  const std::string object =
      R"({"schema":1,"serverId":"main","releaseId":"r1","sequence":7,"expiresAt":1900000000,"minecraft":"1.21.1",)"
      R"("loader":"neoforge","loaderVersion":"21.1.252","files":[{"path":"mods/a.jar","size":10,"sha256":")" + kSha +
      R"(","url":"https://files.halvenrod.test/blobs/x","policy":"managed"}]})";
  auto m = read_manifest(std::string_view(object));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(write_manifest(*m), object);

  const std::string arrays = R"(  [1,"main","r1",7,1900000000,"1.21.1","neoforge","21.1.252",)"
                             R"([["config/a.txt",3,")" + kSha + R"(","https://files.halvenrod.test/b",{"seed":null}]]] )";
  auto a = read_manifest(std::string_view(arrays));
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_EQ(a->files.size(), 1u);
  EXPECT_EQ(a->files[0].policy, FilePolicy::Seed);
  EXPECT_EQ(a->files[0].url.href(), "https://files.halvenrod.test/b");

  auto with_file = [&](std::string f) {
    return R"({"schema":1,"serverId":"main","releaseId":"r1","sequence":7,"expiresAt":1,"minecraft":"1.21.1",)"
           R"("loader":"neoforge","loaderVersion":"21.1.252","files":[)" + f + "]}";
  };
  const std::string ok_file = R"({"path":"mods/a.jar","size":10,"sha256":"x","url":"https://h/x","policy":)";
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"policy object form", with_file(ok_file + R"({"managed":null}})"), true},
      {"policy unknown", with_file(ok_file + R"("pinned"})"), false},
      {"policy number", with_file(ok_file + "1}"), false},
      {"policy object with value", with_file(ok_file + R"({"seed":1}})"), false},
      {"policy object with two keys", with_file(ok_file + R"({"seed":null,"managed":null}})"), false},
      {"extra file key", with_file(ok_file + R"("seed","x":1})"), false},
      {"size as text", with_file(R"({"path":"a","size":"10","sha256":"x","url":"https://h/x","policy":"seed"})"), false},
      {"negative size", with_file(R"({"path":"a","size":-1,"sha256":"x","url":"https://h/x","policy":"seed"})"), false},
      {"fractional size", with_file(R"({"path":"a","size":1.5,"sha256":"x","url":"https://h/x","policy":"seed"})"),
       false},
      {"relative url", with_file(R"({"path":"a","size":1,"sha256":"x","url":"/x","policy":"seed"})"), false},
      {"short file array", with_file(R"(["a",1,"x","https://h/x"])"), false},
      {"long file array", with_file(R"(["a",1,"x","https://h/x","seed",1])"), false},
      {"null value", with_file(R"({"path":null,"size":1,"sha256":"x","url":"https://h/x","policy":"seed"})"), false},
      {"extra manifest key", object.substr(0, object.size() - 1) + R"(,"note":"x"})", false},
      {"missing key", R"({"schema":1})", false},
      {"short array", R"([1,"main","r1",7,1,"1.21.1","neoforge","21.1.252"])", false},
      {"trailing data", object + "[]", false},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(std::string_view(c.text));
    EXPECT_EQ(r.has_value(), c.reads) << c.name << (r ? "" : ": " + r.error().text());
  }
}

TEST(ValidateManifest, RulesTable) {
  const Signer signer;
  const auto config = signer.config();
  auto with_files = [](std::vector<PackFile> files) { return manifest(std::move(files)); };
  auto with = [](auto change) {
    Manifest m = manifest();
    change(m);
    return m;
  };
  std::vector<PackFile> many_small;
  for (int i = 0; i < 33; ++i) many_small.push_back(file("config/f" + std::to_string(i), FilePolicy::Managed, kMaxPackFileSize));
  std::vector<PackFile> ten_thousand(10000, file("config/x")), ten_thousand_one(10001, file("config/x"));
  for (std::size_t i = 0; i < ten_thousand_one.size(); ++i) {
    ten_thousand_one[i].path = "config/f" + std::to_string(i);
    if (i < ten_thousand.size()) ten_thousand[i].path = ten_thousand_one[i].path;
  }

  struct Case {
    std::string name;
    Manifest m;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"valid", manifest(), ""},
      {"upper-case release", with([](Manifest& m) { m.release_id = "R1"; }), kBadServerIdMessage},
      {"release of 65", with([](Manifest& m) { m.release_id = std::string(65, 'r'); }), kBadServerIdMessage},
      {"empty server", with([](Manifest& m) { m.server_id = ""; }), kBadServerIdMessage},
      {"loader 21.1.", with([](Manifest& m) { m.loader_version = "21.1."; }), ""},
      {"loader 21.1", with([](Manifest& m) { m.loader_version = "21.1"; }), kUnsupportedPackMessage},
      {"loader letter", with([](Manifest& m) { m.loader_version = "21.1.2a"; }), kUnsupportedPackMessage},
      {"loader hyphen", with([](Manifest& m) { m.loader_version = "21.1.2-beta"; }), kUnsupportedPackMessage},
      {"loader of 31", with([](Manifest& m) { m.loader_version = "21.1." + std::string(26, '1'); }),
       kUnsupportedPackMessage},
      {"schema 2", with([](Manifest& m) { m.schema = 2; }), kUnsupportedPackMessage},
      {"other game", with([](Manifest& m) { m.minecraft = "1.21"; }), kUnsupportedPackMessage},
      {"other loader", with([](Manifest& m) { m.loader = "forge"; }), kUnsupportedPackMessage},
      {"10000 files", with_files(ten_thousand), ""},
      {"10001 files", with_files(ten_thousand_one), kUnsupportedPackMessage},
      {"bad path", with_files({file("config/a b")}), kUnsafePackPathMessage},
      {"long path", with_files({file("config/" + std::string(240, 'a'))}), kBadPackPathMessage},
      {"folder case", with_files({file("Config/a.txt")}), kBadPackFileMessage},
      {"unknown folder", with_files({file("saves/a.txt")}), kBadPackFileMessage},
      {"no folder", with_files({file("options.txt")}), kBadPackFileMessage},
      {"no folder, allowed name", with_files({file("config")}), kBadPackFileMessage},
      {"case duplicate", with_files({file("config/a.txt"), file("config/A.txt")}), kBadPackFileMessage},
      {"upper-case sha", with_files({file("config/a", FilePolicy::Managed, 1, "https://files.halvenrod.test/x",
                                          std::string(64, 'C'))}),
       kBadPackFileMessage},
      {"2 GiB", with_files({file("config/big", FilePolicy::Managed, kMaxPackFileSize)}), ""},
      {"2 GiB + 1", with_files({file("config/big", FilePolicy::Managed, kMaxPackFileSize + 1)}), kBadPackFileMessage},
      {"mods deeper", with_files({file("mods/sub/a.jar")}), kBadModsFileMessage},
      {"mods upper-case .JAR", with_files({file("mods/a.JAR")}), kBadModsFileMessage},
      {"mods seed", with_files({file("mods/a.jar", FilePolicy::Seed)}), kBadModsFileMessage},
      {"mods zip", with_files({file("mods/a.zip")}), kBadModsFileMessage},
      {"shader seed", with_files({file("shaderpacks/a.zip", FilePolicy::Seed)}), kBadShaderPackMessage},
      {"shader jar", with_files({file("shaderpacks/a.jar")}), kBadShaderPackMessage},
      {"shader ok", with_files({file("shaderpacks/a.zip")}), ""},
      {"seed config", with_files({file("config/a.toml", FilePolicy::Seed)}), ""},
      {"over 64 GiB", with_files(many_small), kPackTooLargeMessage},
      {"file and folder", with_files({file("config/a"), file("config/A/b.txt")}), kFileFolderClashMessage},
      {"folder then file", with_files({file("config/x/y/z.txt"), file("config/x/Y")}), kFileFolderClashMessage},
      {"untrusted origin", with_files({file("config/a", FilePolicy::Managed, 1, "https://evil.example/x")}),
       kUntrustedSourceMessage},
      {"other port", with_files({file("config/a", FilePolicy::Managed, 1, "https://files.halvenrod.test:8443/x")}),
       kUntrustedSourceMessage},
      {"http", with_files({file("config/a", FilePolicy::Managed, 1, "http://files.halvenrod.test/x")}),
       kHttpsRequiredMessage},
      {"user name", with_files({file("config/a", FilePolicy::Managed, 1, "https://u@files.halvenrod.test/x")}),
       kHttpsRequiredMessage},
  };
  for (const auto& c : cases) {
    auto r = validate_manifest(c.m, config);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().is_invalid(c.error)) << c.name << ": " << r.error().message;
    }
  }
}

TEST(CheckManifestCurrent, FreshnessAndHash) {
  const Signer signer;
  const auto config = signer.config();
  const std::uint64_t now = 1'899'999'999;
  const std::string hash(64, 'e');
  EXPECT_TRUE(check_manifest_current(config, manifest(), hash, now));
  EXPECT_TRUE(failure_of(check_manifest_current(config, manifest(), hash, now + 1)).is_invalid(kExpiredMessage));
  EXPECT_TRUE(failure_of(check_manifest_current(config, manifest(), std::string(64, 'E'), now)).is_invalid(
      kBadManifestHashMessage));
  EXPECT_TRUE(failure_of(check_manifest_current(config, manifest(), "", now)).is_invalid(kBadManifestHashMessage));
  auto dev = config;
  dev.development = true;
  EXPECT_TRUE(failure_of(check_manifest_current(dev, manifest(), hash, now)).is_invalid(kDevelopmentConfigMessage));
  Manifest bad = manifest({file("saves/x")});
  EXPECT_TRUE(failure_of(check_manifest_current(config, bad, hash, now)).is_invalid(kBadPackFileMessage));
}

TEST(CheckManifestRollback, Table) {
  const std::string h(64, 'a'), other(64, 'b');
  struct Case {
    InstalledRelease installed;
    std::uint64_t sequence;
    std::string hash;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{7, h}, 6, h, false}, {{7, h}, 8, other, true}, {{7, h}, 7, h, true},
      {{7, h}, 7, other, false}, {{}, 0, h, true},      {{}, 5, h, true},
      {{7, ""}, 7, other, true},
  };
  for (const auto& c : cases) {
    Manifest m = manifest();
    m.sequence = c.sequence;
    auto r = check_manifest_rollback(c.installed, m, c.hash);
    EXPECT_EQ(r.has_value(), c.accepted) << c.installed.sequence << " vs " << c.sequence;
    if (!r) {
      EXPECT_TRUE(r.error().is_invalid(kManifestRollbackMessage));
    }
  }
}

class FetchPackManifestTest : public fixtures::NamedServerTest {
 protected:
  FetchPackManifestTest() : NamedServerTest(std::string(kHost)) {}
  Server entry(const std::string& text) const {
    Server s;
    s.id = "main";
    s.release_id = "r1";
    s.manifest_url = *url::parse("https://files.halvenrod.test/packs/main.json");
    s.manifest_sha256 = sha256_bytes_hex(text);
    return s;
  }
  Signer signer_;
};

TEST_F(FetchPackManifestTest, BindsTheManifestToTheCatalogEntry) {
  const std::string text = signer_.envelope(write_manifest(manifest()));
  server_->on("GET", "/packs/main.json", Reply::text(200, text));
  auto fetched = fetch_pack_manifest(signer_.config(), entry(text));
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(fetched->text, text);
  EXPECT_EQ(fetched->hash, sha256_bytes_hex(text));
  EXPECT_EQ(fetched->manifest.release_id, "r1");
  EXPECT_TRUE(check_manifest_current(signer_.config(), fetched->manifest, fetched->hash, 1'800'000'000));
}

TEST_F(FetchPackManifestTest, Refusals) {
  const std::string good = signer_.envelope(write_manifest(manifest()));
  Manifest other_release = manifest();
  other_release.release_id = "r2";
  const std::string wrong_release = signer_.envelope(write_manifest(other_release));
  const std::string extra_key = signer_.envelope(R"({"schema":1,"extra":true})");
  std::string upper_hash = sha256_bytes_hex(good);
  for (char& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string name;
    Reply reply;
    std::string pinned;  // manifestSha256 of the entry
    std::string error;
  };
  const std::vector<Case> cases = {
      {"pinned hash in upper case", Reply::text(200, good), upper_hash, std::string(kManifestMismatchMessage)},
      // The digest is compared first: an unreadable body only shows up as a mismatch.
      {"garbage", Reply::text(200, "garbage"), sha256_bytes_hex(good), std::string(kManifestMismatchMessage)},
      {"other release", Reply::text(200, wrong_release), sha256_bytes_hex(wrong_release),
       std::string(kBadReleaseIdMessage)},
      {"extra key", Reply::text(200, extra_key), sha256_bytes_hex(extra_key), "Неверный формат данных сервера"},
      {"service down", Reply::text(503, ""), sha256_bytes_hex(good), std::string(kManifestUnavailableMessage)},
      {"too large", Reply::text(200, std::string(2097153, ' ')), sha256_bytes_hex(good),
       "Слишком большой ответ сервера"},
  };
  for (const auto& c : cases) {
    server_->on("GET", "/packs/main.json", c.reply);
    Server s = entry(good);
    s.manifest_sha256 = c.pinned;
    auto r = fetch_pack_manifest(signer_.config(), s);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is_invalid(c.error)) << c.name << ": " << r.error().message;
  }
}

}  // namespace
}  // namespace halvenrod::core
