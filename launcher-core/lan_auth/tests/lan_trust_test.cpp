#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "common/json/value.hpp"
#include "core/auth/auth_client.hpp"
#include "core/auth/sign_in.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/fixtures/fake_halv_id.hpp"
#include "core/lan_auth/lan_trust.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "testsupport/server.hpp"

using namespace halvenrod;
using namespace halvenrod::core;
using testsupport::Reply;

namespace {

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->kind() == json::Value::Kind::String ? std::string(v->str()) : std::string();
}

class LanTrust : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    GTEST_SKIP() << "the fake services are trusted only with the test hooks";
#endif
    halv_ = std::move(fixtures::FakeHalvId::start().value());
    testsupport::ServerOptions options;
    options.extra_names = {"home.halvenrod.test"};
    home_ = std::move(testsupport::Server::start(options).value());
    hooks_ = std::make_unique<testsupport::ScopedTestHooks>(std::vector<std::string>{
        testsupport::ScopedTestHooks::route(fixtures::FakeHalvId::kHost, 443, halv_->server()),
        testsupport::ScopedTestHooks::route("home.halvenrod.test", 443, *home_)});
    auto config = read_launcher_config(
        R"({"catalogUrl":"https://files.halvenrod.ru/catalog.json","authBaseUrl":")" + halv_->base_url() +
        R"(","publicKey":"nJCJrUZYGla2N1HOjAjQueR7NZaAJ531G+COW2oK52s=","downloadOrigins":[],)"
        R"("development":false,"portableData":true,"localClient":true,)"
        R"("lan":{"origin":"https://home.halvenrod.test","serverAddress":"10.0.0.2:25565","serverId":"home"}})");
    ASSERT_TRUE(config) << config.error().text();
    config_ = *config;
    steve_ = halv_->add_account("Steve", "pw");
    halv_->add_account("Alex", "pw");
    ASSERT_TRUE(sign_in_with_password(context(), "Steve", "pw"));
    home_->on("POST", "/lan/v1/enroll", [this](const testsupport::RecordedRequest& r) {
      auto body = json::parse(r.body).value();
      auto owner = halv_->session_owner(text_of(body, "accessToken"));
      if (!owner) return Reply::text(401, "");
      auto key = crypto::base64_decode_url_unpadded(text_of(body, "publicKey")).value();
      auto digest = crypto::sha256(crypto::ByteView(key.data(), key.size()));
      std::string id = crypto::base64_encode_url_unpadded(crypto::ByteView(digest.data(), digest.size()));
      return Reply::text(201,
                         R"({"deviceId":")" + id + R"(","selectedProfile":{"id":")" + owner->id + R"(","name":")" +
                             owner->name + R"("},"expiresAt":)" + std::to_string(now_ms() + expires_in) + "}",
                         "application/json");
    });
    home_->on("POST", "/lan/v1/revoke", Reply::text(204, ""));
  }

  AccountContext context() { return AccountContext{config_, cache_, store_}; }
  std::optional<LanDevice> stored() {
    auto entry = device_entry(store_, config_, *config_.lan).value();
    return load_lan_device(entry).value();
  }
  std::expected<LanStatus, std::string> set(bool enabled) {
    return configure_lan_trust(context(), *config_.lan, "/nonexistent-data-dir", enabled);
  }

  std::unique_ptr<fixtures::FakeHalvId> halv_;
  std::unique_ptr<testsupport::Server> home_;
  std::unique_ptr<testsupport::ScopedTestHooks> hooks_;
  LauncherConfig config_;
  SessionCache cache_;
  platform::MemoryCredentialStore store_;
  Profile steve_;
  std::uint64_t expires_in = 86400000;
};

}  // namespace

TEST_F(LanTrust, EnrolRenewAndRevoke) {
  auto first = set(true);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->profile, steve_);
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->origin, "https://home.halvenrod.test/");
  EXPECT_EQ(serialize_lan_status(*first), R"({"serverId":"home","profile":{"id":")" + steve_.id +
                                              R"(","name":"Steve"},"expiresAt":)" + std::to_string(*first->expires_at) +
                                              R"(,"prepared":false})");
  const auto enrolls = home_->requests_for("/lan/v1/enroll");
  ASSERT_EQ(enrolls.size(), 1u);
  EXPECT_FALSE(enrolls[0].header("Authorization"));

  // Enabling again renews the same key.
  ASSERT_TRUE(set(true));
  auto again = home_->requests_for("/lan/v1/enroll");
  EXPECT_EQ(text_of(json::parse(again[1].body).value(), "publicKey"),
            text_of(json::parse(again[0].body).value(), "publicKey"));
  EXPECT_EQ(stored()->seed, record->seed);

  auto off = set(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(serialize_lan_status(*off), R"({"serverId":"home","profile":null,"expiresAt":null,"prepared":false})");
  EXPECT_FALSE(stored());
  auto revokes = home_->requests_for("/lan/v1/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(text_of(json::parse(revokes[0].body).value(), "deviceId"), record->device_id);

  // Nothing stored: nothing sent.
  ASSERT_TRUE(set(false));
  EXPECT_EQ(home_->requests_for("/lan/v1/revoke").size(), 1u);
}

TEST_F(LanTrust, RefusalsKeepTheRecordAsItWas) {
  home_->on("POST", "/lan/v1/enroll", Reply::text(200, "{}"));
  EXPECT_EQ(set(true).error(), kHomeRequestRefused);
  EXPECT_FALSE(stored());
  home_->on("POST", "/lan/v1/enroll", Reply::text(201, "{}"));
  EXPECT_EQ(set(true).error(), "Неверный формат данных сервера");
  EXPECT_FALSE(stored());
}

TEST_F(LanTrust, TooLongTrustIsNotStored) {
  expires_in = 7 * 86400000ull + 120000;
  EXPECT_EQ(set(true).error(), kLanExpiryRefused);
  EXPECT_FALSE(stored());
}

TEST_F(LanTrust, RevocationRefusedOrForeignAccount) {
  ASSERT_TRUE(set(true));
  home_->on("POST", "/lan/v1/revoke", Reply::text(200, ""));
  EXPECT_EQ(set(false).error(), kHomeRequestRefused);
  EXPECT_TRUE(stored());

  cache_.lock()->reset();
  EXPECT_EQ(set(false).error(), kSignInRequired);
  EXPECT_TRUE(stored());

  ASSERT_TRUE(sign_in_with_password(context(), "Alex", "pw"));
  EXPECT_EQ(set(true).error(), kOpenBoundAccount);
  EXPECT_EQ(set(false).error(), kOpenBoundAccount);
  EXPECT_TRUE(stored());
}
