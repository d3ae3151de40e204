/*
 * Runs LAN trust through its whole life against a fake account service and a fake home server,
 * with credentials kept in memory. The fixture signs one player in before each test; a test then
 * enables or disables trust through one helper and compares the returned status or error, the
 * device record left in the store and the requests the home server recorded. Checking all three
 * sides matters because server and store can disagree, for example when a device is revoked but
 * its local record cannot be deleted. Replies, store refusals and the session cache are changed
 * between calls to reach the failure paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "common/crypto/base64.hpp"
#include "common/crypto/random.hpp"
#include "common/json/value.hpp"
#include "core/auth/auth_client.hpp"
#include "core/auth/sign_in.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/fixtures/fake_halv_id.hpp"
#include "core/fixtures/fake_home_server.hpp"
#include "core/fixtures/test_launcher_config.hpp"
#include "core/lan_auth/lan_trust.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "testsupport/server.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

using namespace halvenrod;
using namespace halvenrod::core;
using testsupport::Reply;

namespace {

// A missing member and one that is not a string both give an empty string, so callers need no null
// check.
std::string text_of(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->kind() == json::Value::Kind::String ? std::string(v->str()) : std::string();
}

// The memory store, except that while `refuse_device` is set it refuses to keep a device
// record (the session entry still works, so sign-in and renewal go on).
class DeviceRefusingStore final : public platform::CredentialStore {
 public:
  // Keeps only a reference, so the inner store must outlive this one.
  explicit DeviceRefusingStore(platform::CredentialStore& inner) : inner_(inner) {}
  platform::CredentialResult<std::unique_ptr<platform::CredentialEntry>> open(std::string_view service,
                                                                              std::string_view user) override {
    auto entry = inner_.open(service, user);
    // A failed open passes through unchanged, and the user prefix separates device records from
    // the session entry. The flag is read at open time, so an entry opened earlier keeps its
    // behaviour when the flag changes.
    if (!entry || !refuse_device || !user.starts_with("lan-device:")) return entry;
    return std::make_unique<Refusing>(std::move(*entry));
  }
  bool refuse_device = false;

 private:
  // Only writing is refused. Reads and deletes reach the real entry, so a test can still see that
  // nothing was stored.
  struct Refusing final : platform::CredentialEntry {
    explicit Refusing(std::unique_ptr<platform::CredentialEntry> entry) : inner(std::move(entry)) {}
    platform::CredentialResult<void> set_secret(std::string_view) override {
      return std::unexpected(platform::CredentialError{platform::CredentialErrorKind::Refused, "refused"});
    }
    platform::CredentialResult<std::string> get_secret() override { return inner->get_secret(); }
    platform::CredentialResult<void> delete_credential() override { return inner->delete_credential(); }
    std::unique_ptr<platform::CredentialEntry> inner;
  };
  platform::CredentialStore& inner_;
};

class LanTrust : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    // The skip macro returns from SetUp, so neither the code below nor the test body runs in a
    // build without the hooks.
    GTEST_SKIP() << "the fake services are trusted only with the test hooks";
#endif
    halv_ = std::move(fixtures::FakeHalvId::start().value());
    home_ = std::move(fixtures::FakeHomeServer::start(*halv_).value());
    config_ = fixtures::launcher_config_for(halv_->base_url(), home_->lan_member());
    steve_ = halv_->add_account("Steve", "pw").value();
    ASSERT_TRUE(halv_->add_account("Alex", "pw"));
    // The sign-in runs before any test sets a refusal, so every test starts with Steve's session
    // in the cache and no device record.
    ASSERT_TRUE(sign_in_with_password(context(), "Steve", "pw"));
  }

  // Hands out the wrapping store rather than store_, otherwise refuse_device would have no effect
  // on the launcher code.
  AccountContext context() { return AccountContext{config_, cache_, device_store_}; }
  CredentialEntry entry() { return device_entry(device_store_, config_, *config_.lan).value(); }
  // Opens the entry anew on each call, so it shows what the store holds now. A failed load throws
  // from value() instead of passing for a missing record.
  std::optional<LanDevice> stored() {
    auto e = entry();
    return load_lan_device(e).value();
  }
  std::expected<LanStatus, std::string> set(bool enabled) {
    return configure_lan_trust(context(), *config_.lan, "/nonexistent-data-dir", enabled);
  }
  std::vector<testsupport::RecordedRequest> sent(std::string_view route) { return home_->requests(route); }

  std::unique_ptr<fixtures::FakeHalvId> halv_;
  // Started from *halv_, hence declared after it: members are destroyed in reverse order, so the
  // home server goes first.
  std::unique_ptr<fixtures::FakeHomeServer> home_;
  LauncherConfig config_;
  SessionCache cache_;
  platform::MemoryCredentialStore store_;
  // Refers to store_ and so must be declared after it.
  DeviceRefusingStore device_store_{store_};
  Profile steve_;
};

}  // namespace

// One full cycle: enrol, renew with the same key, revoke, then disable once more with nothing left
// to revoke.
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
  const auto enrolls = sent("/lan/v1/enroll");
  ASSERT_EQ(enrolls.size(), 1u);
  // The enrolment must not carry the player's bearer token to the home server in this header.
  EXPECT_FALSE(enrolls[0].header("Authorization"));

  // Enabling again renews the same key.
  ASSERT_TRUE(set(true));
  auto again = sent("/lan/v1/enroll");
  // Requests are recorded in order, so index 0 is the enrolment and index 1 the renewal. The seed
  // check below shows the same thing for the stored side.
  EXPECT_EQ(text_of(json::parse(again[1].body).value(), "publicKey"),
            text_of(json::parse(again[0].body).value(), "publicKey"));
  EXPECT_EQ(stored()->seed, record->seed);

  auto off = set(false);
  ASSERT_TRUE(off) << off.error();
  // A disabled status still has every member, with null for the profile and the expiry.
  EXPECT_EQ(serialize_lan_status(*off), R"({"serverId":"home","profile":null,"expiresAt":null,"prepared":false})");
  EXPECT_FALSE(stored());
  auto revokes = sent("/lan/v1/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  // Compared with the copy taken before disabling, because the store no longer holds the record.
  EXPECT_EQ(text_of(json::parse(revokes[0].body).value(), "deviceId"), record->device_id);

  // Nothing stored: nothing sent.
  ASSERT_TRUE(set(false));
  EXPECT_EQ(sent("/lan/v1/revoke").size(), 1u);
}

// The status is judged before the body: the same empty object fails as a refused request with 200,
// but as malformed data with 201, the status a successful enrolment carries.
TEST_F(LanTrust, RefusalsKeepTheRecordAsItWas) {
  home_->answer_next("lan/v1/enroll", Reply::text(200, "{}"));
  EXPECT_EQ(failure_of(set(true)), kHomeRequestRefused);
  EXPECT_FALSE(stored());
  home_->answer_next("lan/v1/enroll", Reply::text(201, "{}"));
  EXPECT_EQ(failure_of(set(true)), "Неверный формат данных сервера");
  EXPECT_FALSE(stored());
}

TEST_F(LanTrust, TooLongTrustIsNotStored) {
  // Seven days are 604800000 ms; the extra 120000 ms puts the offered trust two minutes beyond
  // that, at 604920000 ms.
  home_->set_trust_ms(7 * 86400000ull + 120000);
  EXPECT_EQ(failure_of(set(true)), kLanExpiryRefused);
  EXPECT_FALSE(stored());
}

TEST_F(LanTrust, RevocationRefusedOrForeignAccount) {
  ASSERT_TRUE(set(true));
  // Revocation counts only with the expected status. A 200 is a refusal, so the record must stay
  // and the player can try again.
  home_->answer_next("lan/v1/revoke", Reply::text(200, ""));
  EXPECT_EQ(failure_of(set(false)), kHomeRequestRefused);
  EXPECT_TRUE(stored());

  // Empties the session in memory only; the device record in the store is untouched.
  cache_.lock()->reset();
  EXPECT_EQ(failure_of(set(false)), kSignInRequired);
  EXPECT_TRUE(stored());

  ASSERT_TRUE(sign_in_with_password(context(), "Alex", "pw"));
  // The record is bound to Steve, so Alex may neither renew nor revoke it.
  EXPECT_EQ(failure_of(set(true)), kOpenBoundAccount);
  EXPECT_EQ(failure_of(set(false)), kOpenBoundAccount);
  EXPECT_TRUE(stored());
}

TEST_F(LanTrust, RecordTheStoreRefusesIsRevokedAgain) {
  // Set after the fixture's sign-in. The server accepts the enrolment and only the local write
  // fails, so the launcher has to withdraw a device whose key it could not keep.
  device_store_.refuse_device = true;
  EXPECT_EQ(failure_of(set(true)), kDeviceKeyNotStored);
  EXPECT_FALSE(stored());
  // The device the server just enrolled is the one withdrawn.
  const auto enrolled = home_->devices();
  ASSERT_EQ(enrolled.size(), 1u);
  EXPECT_TRUE(enrolled[0].revoked);
  const auto revokes = sent("/lan/v1/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(text_of(json::parse(revokes[0].body).value(), "deviceId"), enrolled[0].device_id);
}

TEST_F(LanTrust, RevokedOnTheServerButStillStoredHere) {
  ASSERT_TRUE(set(true));
  // Acts on the inner store, so the server-side revocation succeeds and just the local delete
  // fails. That half-done state has an error of its own.
  store_.refuse_delete(true);
  EXPECT_EQ(failure_of(set(false)), kRevokedButNotDeleted);
  EXPECT_TRUE(stored());
  EXPECT_TRUE(home_->devices()[0].revoked);
  store_.refuse_delete(false);

  // An entry that is already gone when the launcher deletes it counts as deleted.
  ASSERT_TRUE(set(true));
  // Removes the entry while the revocation is being answered: after the launcher has read the
  // record, but before its own delete.
  home_->server().on("POST", "/lan/v1/revoke", [this](const testsupport::RecordedRequest&) {
    EXPECT_TRUE(entry().remove());
    return Reply::text(204, "");
  });
  auto off = set(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->profile);
  EXPECT_FALSE(stored());
}

TEST_F(LanTrust, RecordOfAnotherHomeServerIsNeitherRenewedNorRevoked) {
  ASSERT_TRUE(set(true));
  LanDevice foreign = *stored();
  foreign.origin = "https://other.halvenrod.test/";
  ASSERT_TRUE(entry().store(write_lan_device(foreign)));
  EXPECT_EQ(failure_of(set(true)), kDeviceBindingMismatch);
  EXPECT_EQ(failure_of(set(false)), kDeviceBindingMismatch);
  EXPECT_EQ(stored()->origin, foreign.origin);
  // The single enrolment is the one from the first line of the test, so both refusals came before
  // any request was sent.
  EXPECT_EQ(sent("/lan/v1/enroll").size(), 1u);
  EXPECT_TRUE(sent("/lan/v1/revoke").empty());
}

// A damaged record holds nothing to revoke: disabling removes it without asking the home
// server, enabling enrols a new key over it. Neither works for a signed-out player.
TEST_F(LanTrust, DamagedRecordIsRemovedOrOverwritten) {
  // Has every member of a record, but the seed holds one byte where an Ed25519 seed takes 32.
  const std::string bad_seed = R"({"origin":"https://home.halvenrod.test/","deviceId":"x","seed":[1],)"
                               R"("selectedProfile":{"id":")" + steve_.id + R"(","name":"Steve"},"expiresAt":1})";
  for (const std::string& damaged : {std::string("not json"), std::string("{}"), bad_seed}) {
    SCOPED_TRACE(damaged);
    ASSERT_TRUE(entry().store(damaged));
    // The recorded requests pile up over the rounds, so each round compares with its own starting
    // count: 0, 1, then 2.
    const auto enrolls = sent("/lan/v1/enroll").size();
    auto off = set(false);
    ASSERT_TRUE(off) << off.error();
    EXPECT_FALSE(off->profile);
    // Reads the raw entry, which tells a deleted record from one that is present but unreadable.
    EXPECT_EQ(entry().read().outcome, CredentialEntry::ReadOutcome::Missing);

    ASSERT_TRUE(entry().store(damaged));
    auto on = set(true);
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(on->profile, steve_);
    EXPECT_EQ(stored()->selected_profile, steve_);
    EXPECT_EQ(sent("/lan/v1/enroll").size(), enrolls + 1);
    ASSERT_TRUE(entry().remove());
  }
  EXPECT_TRUE(sent("/lan/v1/revoke").empty());

  ASSERT_TRUE(entry().store("not json"));
  store_.refuse_delete(true);
  auto kept = set(false);
  ASSERT_FALSE(kept);
  // Nothing was revoked on the server here, so the error is the plain store failure and not
  // kRevokedButNotDeleted.
  EXPECT_EQ(kept.error(), kDeviceStoreUnavailable);
  store_.refuse_delete(false);
  cache_.lock()->reset();
  for (bool enabled : {false, true}) {
    auto refused = set(enabled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kSignInRequired);
    // The session is checked before the record is touched, so the damaged text survives both
    // calls.
    EXPECT_EQ(entry().read().text, "not json");
  }
}

// The enrolment answer must name the key just sent and the signed-in account by a plain name;
// anything else is refused and nothing is stored. The profile id is compared as a UUID.
TEST_F(LanTrust, EnrolmentAnswerMustNameThisDeviceAndAccount) {
  crypto::Ed25519Seed other_seed{};
  crypto::random_fill(other_seed);
  // A well-formed id of a key that was never sent, so that case can fail only because the ids
  // differ.
  const std::string other_device = device_id_of(crypto::ed25519_from_seed(other_seed).public_key);
  std::string steve_upper;
  for (char c : steve_.id) {
    // Gives the same UUID another spelling: "ab-1c" would become "AB1C".
    if (c != '-') steve_upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // One day ahead in milliseconds. The accepted case uses the same value, so expiry cannot be what
  // refuses the others.
  const auto expires = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count() + 86400000;
  struct Case {
    bool this_device;
    std::string id, name;
    bool accepted;
  };
  // Each refused row has one fault: the device, the account id, or a name that is too short, has a
  // forbidden character or runs to 17 characters. The accepted row must stay last, since it leaves
  // a record that would break the check for an empty store.
  const Case cases[] = {
      {false, steve_.id, "Steve", false},
      {true, "f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "Steve", false},
      {true, "00000000-0000-0000-0000-000000000000", "Steve", false},
      {true, steve_.id, "St", false},
      {true, steve_.id, "Steve!", false},
      {true, steve_.id, "Seventeen_letters", false},
      {true, steve_upper, "Steve", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.name);
    home_->server().on("POST", "/lan/v1/enroll", [&](const testsupport::RecordedRequest& r) {
      std::string device = other_device;
      if (c.this_device) {
        auto bytes = crypto::base64_decode_url_unpadded(text_of(json::parse(r.body).value(), "publicKey"));
        crypto::Ed25519PublicKey key{};
        // The size check keeps the copy inside the fixed array; a key of another length leaves it
        // zeroed, and the ids then differ.
        if (bytes && bytes->size() == key.size()) std::copy(bytes->begin(), bytes->end(), key.begin());
        device = device_id_of(key);
      }
      return Reply::text(201,
                         R"({"deviceId":")" + device + R"(","selectedProfile":{"id":")" + c.id + R"(","name":")" +
                             c.name + R"("},"expiresAt":)" + std::to_string(expires) + "}",
                         "application/json");
    });
    auto enrolled = set(true);
    EXPECT_EQ(enrolled.has_value(), c.accepted);
    if (!enrolled) {
      EXPECT_EQ(enrolled.error(), kHomeReturnedOtherAccount);
      EXPECT_FALSE(stored());
    }
  }
  ASSERT_TRUE(stored());
  // The record keeps the id as the server spelled it, not as the session has it.
  EXPECT_EQ(stored()->selected_profile.id, steve_upper);
}

TEST_F(LanTrust, EnrolledDeviceOpensALanSession) {
  ASSERT_TRUE(set(true));
  // Copied before the revocation below deletes the entry, so the old key can be tried once more.
  const LanDevice record = *stored();
  auto session = open_lan_session(*config_.lan, record);
  ASSERT_TRUE(session) << developer_line(session.error());
  EXPECT_TRUE(session->access_token.starts_with(kLanTokenPrefix));
  EXPECT_EQ(session->selected_profile, steve_);
  // Once revoked, the old key gets no challenge.
  ASSERT_TRUE(set(false));
  EXPECT_EQ(failure_of(open_lan_session(*config_.lan, record)).message, kHomeRequestRefused);
}
