/*
 * Exercises the player-name rule and the two name calls, asking whether a change is allowed and
 * making it, against a fake service. The fixture signs "Steve" in before each fixture test, so a
 * session already sits in the cache and the credential store. A change renews the session, applies
 * the local rule, posts the name, checks the returned profile, then updates cache and store; the
 * tests stop this path at different points and look at what was sent and what was kept. Replies
 * queued with `answer_next` replace the fake's own answer for a single request.
 */
#include <gtest/gtest.h>

#include "common/crypto/uuid.hpp"
#include "core/auth/auth_client.hpp"
#include "core/profile/name_change.hpp"
#include "profile_test_support.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

using namespace halvenrod;
using namespace halvenrod::core;
using testsupport::Reply;

namespace {

Reply json_reply(int status, std::string body) { return Reply::text(status, std::move(body), "application/json"); }

class NameChange : public core::testing::SignedInTest {};

}  // namespace

// The rule is tested without a service. Lengths 3 to 16 pass: "A_b_C_0123456789" has exactly 16
// characters, while "ab" and the 17 letters ending in "q" fall just outside. Hyphens and Cyrillic
// are refused. The prefix "dc_" is refused in any letter case, but only as a full prefix: "dcx"
// lacks the underscore and "xdc_" has it later in the name, so both pass.
TEST(PlayerNameRule, Table) {
  struct Case {
    std::string_view name;
    bool allowed;
  };
  for (const Case& c : {Case{"abc", true}, Case{"A_b_C_0123456789", true}, Case{"ab", false},
                        Case{"abcdefghijklmnopq", false}, Case{"ab-c", false}, Case{"Стив", false},
                        Case{"dc_x", false}, Case{"DC_x", false}, Case{"Dc_steve", false}, Case{"dC_", false},
                        Case{"dcx", true}, Case{"xdc_", true}, Case{"", false}}) {
    EXPECT_EQ(is_allowed_player_name(c.name), c.allowed) << c.name;
  }
}

TEST_F(NameChange, RenamesOnServiceCacheAndStore) {
  auto profile = change_player_name(context(), "Alex_2");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, (Profile{steve_.id, "Alex_2"}));

  // One request exactly: a repeated POST would show up here even if the final name were right.
  auto sent = halv_->requests("/launcher/profile/name");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"name":"Alex_2"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + cached().access_token);

  EXPECT_EQ(cached().selected_profile.name, "Alex_2");
  // The stored text is parsed back and compared with the whole cached session, so a token that
  // differed between the two copies would fail as well as a stale name.
  auto saved = deserialize_session(stored().value());
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, cached());
  EXPECT_EQ(halv_->session_owner(cached().access_token)->name, "Alex_2");
}

TEST_F(NameChange, LocalRuleRefusesAfterRefreshWithoutRequest) {
  auto refused = change_player_name(context(), "DC_x");
  EXPECT_EQ(failure_of(refused), kBadNameFormat);
  // The single refresh shows the order: the session is renewed first and the name is judged
  // afterwards, so a bad name still costs one refresh but never reaches the name endpoint.
  EXPECT_EQ(halv_->requests("/auth/refresh").size(), 1u);
  EXPECT_TRUE(halv_->requests("/launcher/profile/name").empty());
}

TEST_F(NameChange, SignedOutGetsTheRefreshSentence) {
  // Emptying the cache is enough to count as signed out, although the store still holds the
  // session written at sign-in.
  cache_.lock()->reset();
  EXPECT_EQ(failure_of(name_change_status(context())), kSignInRequired);
  EXPECT_EQ(failure_of(change_player_name(context(), "Alex")), kSignInRequired);
  EXPECT_TRUE(halv_->requests("/launcher/profile/name").empty());
}

TEST_F(NameChange, StatusAnswers) {
  EXPECT_EQ(name_change_status(context()), true);
  halv_->set_name_change_allowed(false);
  EXPECT_EQ(name_change_status(context()), false);

  // The answer must be one object with exactly one boolean `allowed`. The bodies break that in
  // turn: an extra field, a missing field, a duplicated key, an array instead of an object, and a
  // string instead of a boolean.
  for (std::string body : {R"({"allowed":true,"other":1})", R"({})", R"({"allowed":true,"allowed":true})",
                           R"([true])", R"({"allowed":"yes"})"}) {
    halv_->answer_next("launcher/profile/name", json_reply(200, body));
    EXPECT_EQ(failure_of(name_change_status(context())), "Неверный формат данных сервера") << body;
  }
  // Whitespace after the object is accepted. The fake was set to disallow changes above, so the
  // `true` can come only from this queued body.
  halv_->answer_next("launcher/profile/name", json_reply(200, "{\"allowed\":true} \t\r\n"));
  EXPECT_EQ(name_change_status(context()), true);
}

TEST_F(NameChange, FailedStatusesBecomeSentences) {
  struct Case {
    int status;
    std::string_view sentence;
  };
  // Refusals are grouped by meaning: 400 and 409 blame the name, 401 and 403 the sign-in, 404 and
  // 503 the feature, 429 the pace. The 500 and 302 cases report the outcome as unconfirmed, since
  // the client can't tell whether the rename took place. Each reply carries a body resembling a
  // profile, which must not be taken for success.
  for (const Case& c : {Case{400, kNameUnavailable}, Case{409, kNameUnavailable}, Case{401, kNameSignInExpired},
                        Case{403, kNameSignInExpired}, Case{404, kNameChangeOff}, Case{503, kNameChangeOff},
                        Case{429, kNameChangeTooOften}, Case{500, kNameChangeUnconfirmed},
                        Case{302, kNameChangeUnconfirmed}}) {
    halv_->answer_next("launcher/profile/name", Reply::text(c.status, R"({"id":"x","name":"Alex"})"));
    EXPECT_EQ(failure_of(change_player_name(context(), "Alex")), c.sentence) << c.status;
  }
  EXPECT_EQ(cached().selected_profile.name, "Steve");
}

TEST_F(NameChange, ChecksTheReturnedProfile) {
  // Going through `Uuid` gives a normal spelling to start from, whatever form `steve_.id` has;
  // uppercasing it then yields different text for the same identifier.
  auto id = crypto::Uuid::parse(steve_.id).value().to_string();
  std::string upper;
  for (char ch : id) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // The identifier matches here and only the name's letter case differs, so names are compared
  // exactly while identifiers are compared by value.
  halv_->answer_next("launcher/profile/name", json_reply(200, R"({"id":")" + upper + R"(","name":"ALEX"})"));
  EXPECT_EQ(failure_of(change_player_name(context(), "Alex")), kNameProfileChanged);
  // The reverse case: the requested name is right but the account is another one. Neither answer
  // may touch the cached profile.
  halv_->answer_next("launcher/profile/name",
                     json_reply(200, R"({"id":")" + crypto::Uuid::random_v4().to_string() + R"(","name":"Alex"})"));
  EXPECT_EQ(failure_of(change_player_name(context(), "Alex")), kNameProfileChanged);
  EXPECT_EQ(cached().selected_profile.name, "Steve");

  // Same UUID in another spelling, status 201: accepted; the service's spelling is kept.
  halv_->answer_next("launcher/profile/name", json_reply(201, R"({"id":")" + upper + R"(","name":"Alex"})"));
  auto renamed = change_player_name(context(), "Alex");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(cached().selected_profile, (Profile{upper, "Alex"}));
}

TEST_F(NameChange, AnswerLimit) {
  const std::string head = R"({"allowed":true})";
  // The limit counts all bytes, padding included. `head` is 16 bytes, so 65520 spaces make 65536,
  // which is accepted; one more space gives 65537 and the size error. Spaces keep the JSON valid,
  // so length is the only difference between the two answers.
  halv_->answer_next("launcher/profile/name", json_reply(200, head + std::string(65536 - head.size(), ' ')));
  EXPECT_EQ(name_change_status(context()), true);
  halv_->answer_next("launcher/profile/name", json_reply(200, head + std::string(65537 - head.size(), ' ')));
  EXPECT_EQ(failure_of(name_change_status(context())), kAccountAnswerTooLarge);
}

TEST_F(NameChange, TakenNameIsRefusedByTheService) {
  // "Alex" passes the local rule and no reply is queued, so the refusal has to come from the fake
  // finding the name in use.
  ASSERT_TRUE(halv_->add_account("Alex", "pw"));
  EXPECT_EQ(failure_of(change_player_name(context(), "Alex")), kNameUnavailable);
}

// A store that refuses to keep any text holding `needle`.
class RefusingStore : public platform::CredentialStore {
 public:
  // Only a reference to `inner` is kept, so the wrapped store must outlive this one. An empty
  // needle would be found in every text and refuse every write.
  RefusingStore(platform::CredentialStore& inner, std::string needle) : inner_(inner), needle_(std::move(needle)) {}
  platform::CredentialResult<std::unique_ptr<platform::CredentialEntry>> open(std::string_view service,
                                                                              std::string_view user) override {
    auto entry = inner_.open(service, user);
    if (!entry) return entry;
    // The entry takes over the opened one and gets its own copy of the needle, so its filter
    // doesn't depend on this store staying alive.
    return std::make_unique<Entry>(std::move(*entry), needle_);
  }

 private:
  struct Entry : platform::CredentialEntry {
    Entry(std::unique_ptr<platform::CredentialEntry> wrapped, std::string refused)
        : inner(std::move(wrapped)), needle(std::move(refused)) {}
    platform::CredentialResult<void> set_secret(std::string_view text) override {
      // The check runs before the wrapped entry is touched, so a refused write leaves the
      // previously saved text in place. Reads and deletes pass straight through.
      if (text.find(needle) != std::string_view::npos) {
        return std::unexpected(platform::CredentialError{platform::CredentialErrorKind::Refused, "test"});
      }
      return inner->set_secret(text);
    }
    platform::CredentialResult<std::string> get_secret() override { return inner->get_secret(); }
    platform::CredentialResult<void> delete_credential() override { return inner->delete_credential(); }
    std::unique_ptr<platform::CredentialEntry> inner;
    std::string needle;
  };
  platform::CredentialStore& inner_;
  std::string needle_;
};

TEST_F(NameChange, UnsavedSessionKeepsTheNewNameInTheCacheOnly) {
  RefusingStore refusing(store_, "Alex");
  // Config and cache are shared with the normal context and only the store differs. Session text
  // that still says "Steve" can be saved; text with the new name can't. `cached()` and `stored()`
  // therefore show the two sides drifting apart after the service has accepted the rename.
  AccountContext refusing_context{config_, cache_, refusing};
  EXPECT_EQ(failure_of(change_player_name(refusing_context, "Alex")), kNameSavedOnlyOnServer);
  EXPECT_EQ(cached().selected_profile.name, "Alex");
  EXPECT_EQ(deserialize_session(stored().value())->selected_profile.name, "Steve");
}

// The session's token never follows a redirect, for the status as for the change.
TEST_F(NameChange, RedirectsAreNotFollowed) {
  const std::string elsewhere = halv_->base_url() + "elsewhere";
  // 307 and 308 tell a client to repeat the same method and body at the new address, so following
  // one would resend the request. The empty request list at the end proves that this didn't
  // happen; a failed call alone wouldn't.
  halv_->answer_next("launcher/profile/name", Reply::redirect(307, elsewhere));
  ASSERT_FALSE(name_change_status(context()));
  halv_->answer_next("launcher/profile/name", Reply::redirect(308, elsewhere));
  ASSERT_FALSE(change_player_name(context(), "Alex_2"));
  EXPECT_TRUE(halv_->requests("/elsewhere").empty());
  EXPECT_EQ(cached().selected_profile.name, "Steve");
}
