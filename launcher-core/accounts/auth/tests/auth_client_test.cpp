/*
 * Tests password sign-in, refresh, sign-out and revocation against a fake account service. Each
 * test drives the launcher's call and then compares four things: the sentence returned, the cache,
 * the stored text and the requests the fake recorded. The recurring rule is that a failed sign-in
 * keeps nothing, a failed refresh keeps the old session, and a sign-out empties the cache even
 * when a later step fails. Scripted replies set the next answer on a path, after which the fake
 * answers by itself again.
 */
#include "core/auth/auth_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/fixtures/account_test.hpp"
#include "common/json/reader.hpp"
#include "core/auth/sign_in.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

using namespace halvenrod;
using namespace halvenrod::core;
using namespace halvenrod::core::fixtures;
using testsupport::Reply;

namespace {

constexpr std::string_view kStoreRefused = "Системное хранилище не сохранило сессию. Пароль на диск не записан";

class SignIn : public AccountTest {};

// The key order is the one the launcher writes, so the text serves as a service reply, as the
// expected stored entry and as the expected refresh body. Values are inserted without escaping.
std::string session_text(std::string_view access, std::string_view client, std::string_view id, std::string_view name) {
  return R"({"accessToken":")" + std::string(access) + R"(","clientToken":")" + std::string(client) +
         R"(","selectedProfile":{"id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"("}})";
}

}  // namespace

TEST_F(SignIn, PasswordSignInSendsTheExactBodyAndKeepsTheSession) {
  auto profile = sign_in_with_password(context(), "Steve", "correct horse");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(*profile, steve_);

  const auto sent = halv_->requests("/auth/authenticate");
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::parse(sent[0].body);
  ASSERT_TRUE(body);
  // The client token is random, so it is read back from the request; everything else in the body
  // is fixed.
  const std::string client = std::string(body->find("clientToken")->str());
  EXPECT_EQ(sent[0].body, R"({"agent":{"name":"Minecraft","version":1},"clientToken":")" + client +
                              R"(","password":"correct horse","username":"Steve"})");
  ASSERT_EQ(client.size(), 36u);
  // Index 14 holds the UUID version digit, 4 for a random one. The digits must be lower case,
  // since tokens are compared exactly.
  EXPECT_EQ(client[14], '4');
  EXPECT_EQ(client.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_FALSE(sent[0].header("Authorization"));

  const auto cached = *cache_.lock();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->client_token, client);
  EXPECT_EQ(stored(), session_text(cached->access_token, client, steve_.id, "Steve"));

  // Signed in: a second sign-in sends nothing.
  EXPECT_EQ(failure_of(sign_in_with_password(context(), "Steve", "correct horse")), "Сначала выйди из текущего аккаунта");
  // The count is unchanged, so the second attempt was turned away before any request.
  EXPECT_EQ(halv_->requests("/auth/authenticate").size(), 1u);
}

TEST_F(SignIn, InputLimitsAndTheConfigurationComeFirst) {
  // With 401 as the standing answer, no case signs in, so the cache stays empty for the next one.
  // The 401 sentence then shows that the input passed the checks.
  halv_->answer_always("auth/authenticate", Reply::text(401, ""));
  std::string cyr50, cyr51;
  // The letter takes two bytes in UTF-8, so cyr50 is 100 bytes and cyr51 is 102.
  for (int i = 0; i < 50; ++i) cyr50 += "я";
  cyr51 = cyr50 + "я";
  struct Case {
    std::string username, password;
    bool sent;
  };
  // Pairs sit on either side of each limit: 100 and 101 bytes for the name, 1024 and 1025 for the
  // password. The Cyrillic pair shows that bytes are counted, not letters.
  const Case cases[] = {
      {std::string(100, 'u'), "p", true}, {std::string(101, 'u'), "p", false}, {cyr50, "p", true},
      {cyr51, "p", false},                {"u", std::string(1024, 'p'), true}, {"u", std::string(1025, 'p'), false},
      {"u", "", false},                   {"", "p", false},
  };
  for (const auto& c : cases) {
    const auto before = halv_->requests("/auth/authenticate").size();
    auto answer = sign_in_with_password(context(), c.username, c.password);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.sent ? "Вход не подтверждён. Проверь данные аккаунта" : "Введи имя аккаунта и пароль")
        << c.username.size() << " " << c.password.size();
    EXPECT_EQ(halv_->requests("/auth/authenticate").size(), before + (c.sent ? 1 : 0));
  }
  const LauncherConfig plain = launcher_config_for("http://id.halvenrod.test/");
  // Both fields are empty, yet the HTTPS sentence comes back: the configuration is checked before
  // the input.
  EXPECT_EQ(failure_of(sign_in_with_password(AccountContext{plain, cache_, store_}, "", "")),
            "Для сервера требуется защищённое HTTPS-соединение");
}

TEST_F(SignIn, FailedAnswersGiveTheirSentencesAndKeepNothing) {
  // Its client token "c" cannot match the UUID that sign-in sends, so even this valid session ends
  // as a foreign one.
  const std::string good = session_text("a", "c", steve_.id, "Steve");
  struct Case {
    Reply reply;
    std::string_view sentence;
  };
  // A comma after the document is refused as bad format. The padded answer is 65537 bytes, one
  // over the limit; its padding is plain JSON whitespace, so size is the sole reason it fails.
  const Case cases[] = {
      {Reply::text(401, ""), "Вход не подтверждён. Проверь данные аккаунта"},
      {Reply::text(403, ""), "Вход не подтверждён. Проверь данные аккаунта"},
      {Reply::text(429, ""), "Слишком много попыток входа. Попробуй позже"},
      {Reply::text(500, ""), "Сервис HALV ID временно недоступен. Повтори попытку через минуту"},
      {Reply::text(503, ""), "Сервис HALV ID временно недоступен. Повтори попытку через минуту"},
      {Reply::text(200, ""), "Неверный формат данных сервера"},
      {Reply::text(200, good + ","), "Неверный формат данных сервера"},
      {Reply::text(200, session_text("a", "c", steve_.id, "St")), "Сервер авторизации вернул неверный профиль"},
      {Reply::text(200, good + std::string(65537 - good.size(), ' ')), "Неверный ответ авторизации"},
      // A session for another client token is not this launcher's sign-in.
      {Reply::text(200, good), "Попытка входа не соответствует этому лаунчеру"},
  };
  for (const auto& c : cases) {
    halv_->answer_next("auth/authenticate", c.reply);
    auto answer = sign_in_with_password(context(), "Steve", "correct horse");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.sentence);
    // Both places are checked after each case, since a leftover cached session would also block
    // the next sign-in.
    EXPECT_FALSE(*cache_.lock());
    EXPECT_FALSE(stored());
  }
  // Refused answers are dropped without a revocation, including the one that held a well-formed
  // session.
  EXPECT_TRUE(halv_->requests("/auth/invalidate").empty());
}

TEST_F(SignIn, AnAnswerOfExactlyTheLimitIsRead) {
  // The service echoes the client token it got: answer with the longest padding allowed.
  halv_->server().on("POST", "/auth/authenticate", [&](const testsupport::RecordedRequest& r) {
    auto body = json::parse(r.body);
    const std::string text = session_text("a", std::string(body->find("clientToken")->str()), steve_.id, "Steve");
    // Pads with spaces to 65536 bytes in total, whatever the length of the token, which is one
    // byte less than the refused answer above.
    return Reply::text(200, text + std::string(65536 - text.size(), ' '));
  });
  EXPECT_TRUE(sign_in_with_password(context(), "Steve", "correct horse"));
  // Otherwise the next sign-in would stop because a session is already cached.
  cache_.lock()->reset();

  // The same token in capitals is another token.
  halv_->server().on("POST", "/auth/authenticate", [&](const testsupport::RecordedRequest& r) {
    std::string client = std::string(json::parse(r.body)->find("clientToken")->str());
    // toupper is undefined for negative values, so the character goes through unsigned char first.
    for (char& c : client) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Reply::text(200, session_text("a", client, steve_.id, "Steve"));
  });
  EXPECT_EQ(failure_of(sign_in_with_password(context(), "Steve", "correct horse")),
            "Попытка входа не соответствует этому лаунчеру");
}

TEST_F(SignIn, RefusedStoreRevokesTheNewSession) {
  // The service accepts the sign-in, so a live session exists by the time the store refuses it.
  store_.refuse_write(true);
  auto answer = sign_in_with_password(context(), "Steve", "correct horse");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kStoreRefused);
  EXPECT_FALSE(*cache_.lock());
  const auto revoked = halv_->requests("/auth/invalidate");
  ASSERT_EQ(revoked.size(), 1u);
  auto issued = json::parse(revoked[0].body);
  ASSERT_TRUE(issued);
  // The revocation body holds the two tokens and nothing else; the profile is not sent.
  EXPECT_EQ(revoked[0].body, R"({"accessToken":")" + std::string(issued->find("accessToken")->str()) + R"(","clientToken":")" +
                                 std::string(issued->find("clientToken")->str()) + R"("})");
  // Confirms that the fake revoked the very token it had issued, not merely that a request
  // arrived.
  EXPECT_TRUE(halv_->revoked(std::string(issued->find("accessToken")->str())));
}

TEST_F(SignIn, RefreshRenewsStoresAndReportsWhyItFailed) {
  // Collects what refresh reports, so the tests can check the reason as well as the sentence.
  std::vector<SessionIssue> issues;
  const SessionIssueRecorder record = [&](SessionIssue i) { issues.push_back(i); };

  // With nothing cached, refresh records the reason and returns before any request.
  EXPECT_EQ(failure_of(refresh_session(context(), record)), "Войди в аккаунт HALVENROD");
  EXPECT_EQ(issues, std::vector{SessionIssue::AccountRequired});
  EXPECT_TRUE(halv_->requests("/auth/refresh").empty());

  ASSERT_TRUE(sign_in_with_password(context(), "Steve", "correct horse"));
  const Session first = **cache_.lock();
  // The recorder is optional; this call leaves it out.
  auto renewed = refresh_session(context());
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_NE(renewed->access_token, first.access_token);
  EXPECT_EQ(**cache_.lock(), *renewed);
  // The access token is new, while the client token and the profile carry over from the first
  // session.
  EXPECT_EQ(stored(), session_text(renewed->access_token, first.client_token, steve_.id, "Steve"));
  // Refresh sends the old session's tokens and profile in the same layout as the stored entry.
  EXPECT_EQ(halv_->requests("/auth/refresh")[0].body,
            session_text(first.access_token, first.client_token, steve_.id, "Steve"));

  // Failures keep the cached and stored session as they were.
  const Session kept = *renewed;
  const std::string kept_text = *stored();
  struct Case {
    Reply reply;
    std::string_view sentence;
    SessionIssue issue;
  };
  // 401 and 403 count as an expired session, and every other row reports the account as
  // unavailable. The last two answers are valid sessions, but one changes the client token and the
  // other the profile id, so neither may replace the current session.
  const Case cases[] = {
      {Reply::text(401, ""), "Вход в HALV ID истёк. Выйди и войди снова", SessionIssue::SessionExpired},
      {Reply::text(403, ""), "Вход в HALV ID истёк. Выйди и войди снова", SessionIssue::SessionExpired},
      {Reply::text(404, ""), "Вход в HALV ID истёк. Открой аккаунт и войди снова", SessionIssue::AccountUnavailable},
      {Reply::text(400, ""), "Вход в HALV ID истёк. Открой аккаунт и войди снова", SessionIssue::AccountUnavailable},
      {Reply::text(429, ""), "Слишком много попыток входа. Попробуй позже", SessionIssue::AccountUnavailable},
      {Reply::text(503, ""), "Сервис HALV ID временно недоступен. Повтори попытку через минуту",
       SessionIssue::AccountUnavailable},
      {Reply::text(200, session_text("new", "another-client", steve_.id, "Steve")),
       "При обновлении сессии изменился аккаунт. Войди снова", SessionIssue::AccountUnavailable},
      {Reply::text(200, session_text("new", kept.client_token, "f81d4fae7dec11d0a76500a0c91e6bf6", "Steve")),
       "При обновлении сессии изменился аккаунт. Войди снова", SessionIssue::AccountUnavailable},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the comparison also proves that one failure records exactly one
    // issue.
    issues.clear();
    halv_->answer_next("auth/refresh", c.reply);
    EXPECT_EQ(failure_of(refresh_session(context(), record)), c.sentence);
    EXPECT_EQ(issues, std::vector{c.issue});
    EXPECT_EQ(**cache_.lock(), kept);
    EXPECT_EQ(stored(), kept_text);
  }

  // Here the service does renew the session, but the store is written first, so its refusal leaves
  // the cache on the old one.
  store_.refuse_write(true);
  issues.clear();
  EXPECT_EQ(failure_of(refresh_session(context(), record)), kStoreRefused);
  EXPECT_EQ(issues, std::vector{SessionIssue::AccountUnavailable});
  EXPECT_EQ(**cache_.lock(), kept);
}

TEST_F(SignIn, ConcurrentRefreshesRunOneAfterTheOther) {
  ASSERT_TRUE(sign_in_with_password(context(), "Steve", "correct horse"));
  // The service revokes the old token on every refresh: the second request must carry the
  // token the first one stored.
  std::expected<Session, std::string> a, b;
  // Either thread may take the cache lock first. Each writes its own result, and both are joined
  // before the results are read.
  std::thread first([&] { a = refresh_session(context()); });
  std::thread second([&] { b = refresh_session(context()); });
  first.join();
  second.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // Two requests: the one that waited sends its own refresh and does not reuse the first result.
  EXPECT_EQ(halv_->requests("/auth/refresh").size(), 2u);
}

TEST_F(SignIn, SignOutForgetsLocallyWhateverTheServiceSays) {
  // Neither cached nor stored: nothing to do.
  EXPECT_TRUE(sign_out(context()));

  // Only stored: the entry goes, nothing is sent.
  store_.put(kApplicationIdentifier, session_user_name(config_.auth_base_url.href()), "{}");
  // The text "{}" is no usable session, so sign-out must delete the entry whatever it holds. With
  // an empty cache there is no token to revoke.
  EXPECT_TRUE(sign_out(context()));
  EXPECT_FALSE(stored());
  EXPECT_TRUE(halv_->requests("/auth/invalidate").empty());

  // The store refuses the deletion: signed out in this process, the entry stays.
  ASSERT_TRUE(sign_in_with_password(context(), "Steve", "correct horse"));
  store_.refuse_delete(true);
  EXPECT_EQ(failure_of(sign_out(context())), "Не удалось удалить сессию из системного хранилища");
  EXPECT_FALSE(*cache_.lock());
  // Cache and store now disagree on purpose: the process is signed out while the entry remains.
  EXPECT_TRUE(stored());
  store_.refuse_delete(false);
  // Signing out again with an empty cache still deletes the entry, so a failed deletion can be
  // repeated.
  ASSERT_TRUE(sign_out(context()));

  // A refused revocation: signed out here all the same.
  ASSERT_TRUE(sign_in_with_password(context(), "Steve", "correct horse"));
  const Session live = **cache_.lock();
  // Revocation comes last, after the cache and the store are cleared, so its failure changes just
  // the sentence.
  halv_->answer_next("auth/invalidate", Reply::text(401, ""));
  EXPECT_EQ(failure_of(sign_out(context())), "На этом ПК выполнен выход, но сервер не подтвердил отзыв сессии");
  EXPECT_FALSE(*cache_.lock());
  EXPECT_FALSE(stored());

  // The service is down altogether.
  ASSERT_TRUE(sign_in_with_password(context(), "Steve", "correct horse"));
  // Kept for the end, because the fake is not brought back online in this test.
  halv_->go_offline();
  EXPECT_EQ(failure_of(sign_out(context())), "На этом ПК выполнен выход, но сервер не подтвердил отзыв сессии");
  EXPECT_FALSE(*cache_.lock());
  EXPECT_FALSE(stored());
}

// A password or a token is never carried where a redirect points, not even to another path
// of the same service.
TEST_F(SignIn, RedirectsAreNotFollowed) {
  const std::string elsewhere = halv_->base_url() + "elsewhere";
  // A client that follows a 307 or 308 repeats the method and the body, which here would carry the
  // password or the tokens to the new address.
  halv_->answer_next("auth/authenticate", Reply::redirect(307, elsewhere));
  ASSERT_FALSE(sign_in_with_password(context(), "Steve", "correct horse"));
  EXPECT_FALSE(*cache_.lock());
  EXPECT_FALSE(stored());

  ASSERT_TRUE(sign_in_with_password(context(), "Steve", "correct horse"));
  const Session kept = **cache_.lock();
  halv_->answer_next("auth/refresh", Reply::redirect(308, elsewhere));
  // The redirect is treated like any other status outside 2xx, so the refresh fails and the
  // session stays.
  ASSERT_FALSE(refresh_session(context()));
  EXPECT_EQ(**cache_.lock(), kept);
  halv_->answer_next("auth/invalidate", Reply::redirect(302, elsewhere));
  // Reports failure because the revocation was not confirmed, as with a 401.
  EXPECT_FALSE(sign_out(context()));
  // Checked once for all three calls: nothing arrived at the redirect target.
  EXPECT_TRUE(halv_->requests("/elsewhere").empty());
}

// With the service unreachable the refresh names the network, keeps the session and counts
// as the account being unavailable, not as an expired sign-in. A launch (the caller that
// records) points at the Play banner's retry button; every other caller asks to try again.
TEST_F(SignIn, RefreshWithTheNetworkDown) {
  ASSERT_TRUE(sign_in_with_password(context(), "Steve", "correct horse"));
  const Session kept = **cache_.lock();
  const std::string kept_text = *stored();
  // From here on each request fails as a network error, with no HTTP status to read.
  halv_->go_offline();
  std::vector<SessionIssue> issues;
  // Passing a recorder is what marks the call as a launch and selects the sentence with the retry
  // button.
  auto for_launch = refresh_session(context(), [&](SessionIssue i) { issues.push_back(i); });
  ASSERT_FALSE(for_launch);
  EXPECT_EQ(for_launch.error(), "Не удалось проверить вход в HALV ID. Проверь интернет и нажми «Повторить запуск».");
  EXPECT_EQ(issues, std::vector{SessionIssue::AccountUnavailable});
  // The same failure without a recorder gives the general wording.
  EXPECT_EQ(failure_of(refresh_session(context())),
            "Не удалось проверить вход в HALV ID. Проверь интернет и попробуй ещё раз.");
  // After two failed refreshes both copies are still the session from the sign-in, so a later
  // attempt can use it.
  EXPECT_EQ(**cache_.lock(), kept);
  EXPECT_EQ(stored(), kept_text);
}

TEST(InvalidateSession, StatusDecides) {
#ifndef HALV_TEST_HOOKS
  // GTEST_SKIP returns from the test body, so without the hooks nothing below it runs.
  GTEST_SKIP() << "the fake account service is trusted only with the test hooks";
#endif
  auto fake = fixtures::FakeHalvId::start();
  ASSERT_TRUE(fake);
  const LauncherConfig config = launcher_config_for((*fake)->base_url());
  // The fields in order are access token, client token, then the profile's id and name.
  const Session session{"a", "c", {"f81d4fae7dec11d0a76500a0c91e6bf6", "Steve"}};
  (*fake)->answer_next("auth/invalidate", Reply::text(204, ""));
  // A 204 has no body, and none is needed: the status alone confirms the revocation.
  EXPECT_TRUE(invalidate_session(config, session));
  (*fake)->answer_next("auth/invalidate", Reply::text(401, ""));
  // The player's sentence leaves out the detail with the status and address that the error also
  // carries.
  EXPECT_EQ(user_message(failure_of(invalidate_session(config, session))), "Сервер не подтвердил отзыв сессии");
}
