/*
 * Drives browser sign-in and enrolment against a fake account service, from begin through poll or
 * cancel. The running flow lives in flows_ between calls, and the tests check both the sentence
 * the player gets and the requests the fake recorded. Whether the fake browser returns to the
 * launcher's loopback listener decides if a poll finds the flow pending or finished. Scripted
 * replies stand in for the next answer on a path, which lets a test feed in malformed or refused
 * answers.
 */
#include "core/auth/account_flow.hpp"

#include <gtest/gtest.h>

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

class BrowserFlow : public AccountTest {
 protected:
  // The opener captures this, so it must not be used after the fixture is gone.
  LinkOpener browser() {
    return [this](std::string_view url) { return halv_->open_in_browser(url); };
  }
  std::expected<void, std::string> begin(AccountFlowKind kind) {
    return begin_account_flow(context(), flows_, browser(), kind);
  }
  std::expected<FlowPollOutcome, std::string> poll(FlowProvider provider) {
    return poll_account_flow(context(), flows_, provider);
  }
  // Dereferences the parse result unchecked, so pass it bodies that hold valid JSON.
  json::Value body_of(const testsupport::RecordedRequest& r) { return *json::parse(r.body); }

  // Shared by begin, poll and cancel within a test; gtest builds a new fixture for each test, so
  // no flow carries over.
  FlowState flows_;
};

// The expiry goes in as raw text without quotes, so a case can send numbers such as -1 or 60.5.
// Nothing is escaped.
std::string started_flow(std::string_view id, std::string_view url, std::string_view expires = "60") {
  return R"({"id":")" + std::string(id) + R"(","authorizationUrl":")" + std::string(url) + R"(","expiresIn":)" +
         std::string(expires) + "}";
}

// 43 characters is the length the launcher accepts for an id; the cases below show 42 being
// refused.
const std::string kId(43, 'F');
const std::string kKey(43, 'K');

}  // namespace

TEST_F(BrowserFlow, DiscordSignInEndToEnd) {
  // The browser opens but does not come back, which keeps the first poll pending.
  halv_->set_browser_returns(false);
  ASSERT_TRUE(begin(AccountFlowKind::Discord));

  const auto starts = halv_->requests("/launcher/discord/flows");
  ASSERT_EQ(starts.size(), 1u);
  // No session exists yet, so there is no bearer token to send.
  EXPECT_FALSE(starts[0].header("Authorization"));
  const json::Value start = body_of(starts[0]);
  const std::string challenge = std::string(start.find("challenge")->str()), client = std::string(start.find("clientToken")->str()),
                    return_uri = std::string(start.find("returnUri")->str());
  // Rebuilding the body from its own random values pins the key order and rules out extra members.
  EXPECT_EQ(starts[0].body, R"({"challenge":")" + challenge + R"(","clientToken":")" + client + R"(","returnUri":")" +
                                return_uri + R"(","version":2})");
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(client.size(), 36u);
  // Groups of 8 and 4 digits with their two dashes fill indexes 0 to 13, so index 14 is the UUID
  // version digit.
  EXPECT_EQ(client[14], '4');
  // The port is left open; what counts is that the browser returns to this machine.
  EXPECT_TRUE(return_uri.starts_with("http://127.0.0.1:"));
  EXPECT_NE(return_uri.find("/halv-id/discord/"), std::string::npos);

  // Before the browser returns the service answers "pending" to the bare exchange.
  auto pending = poll(FlowProvider::Discord);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->kind, FlowPollOutcome::Kind::Pending);
  const auto exchanges = halv_->requests("/launcher/discord/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string id = std::string(body_of(exchanges[0]).find("id")->str());
  const std::string verifier = std::string(body_of(exchanges[0]).find("verifier")->str());
  // Without a browser return the exchange carries just the id and the verifier, with no handoff.
  EXPECT_EQ(exchanges[0].body, R"({"id":")" + id + R"(","verifier":")" + verifier + R"("})");

  // The player confirms in the browser, which comes back to the launcher's listener.
  halv_->set_browser_returns(true);
  // Visits the address that begin opened a second time, now with a browser that follows through to
  // the listener.
  ASSERT_TRUE(halv_->open_in_browser(halv_->browser_visits().at(0).url));
  const auto visit = halv_->browser_visits().back();
  // This status and page come from the launcher's own listener, not from the service.
  EXPECT_EQ(visit.loopback_status, 200) << visit.error;
  EXPECT_NE(visit.loopback_body.find("Вход передан лаунчеру"), std::string::npos);

  auto done = poll(FlowProvider::Discord);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->kind, FlowPollOutcome::Kind::Authenticated);
  EXPECT_EQ(done->profile, steve_);
  const auto last = halv_->requests("/launcher/discord/exchange").back();
  // Once the browser has come back, the body begins with the handoff.
  EXPECT_TRUE(last.body.starts_with(R"({"handoff":")"));
  EXPECT_FALSE(last.header("Authorization"));
  const auto cached = *cache_.lock();
  ASSERT_TRUE(cached);
  // The token sent at the start comes back in the session, which ties the result to this flow.
  EXPECT_EQ(cached->client_token, client);
  EXPECT_EQ(stored(), serialize_session(*cached));
  // A flow that finished normally is not cancelled at the service.
  EXPECT_TRUE(halv_->requests("/launcher/discord/cancel").empty());

  // Success used the flow up, so another poll has nothing to ask about; the cached session now
  // blocks a new sign-in as well.
  EXPECT_EQ(failure_of(poll(FlowProvider::Discord)), "Начни подтверждение HALV ID заново");
  EXPECT_EQ(failure_of(begin(AccountFlowKind::Reserve)), "Сначала выйди из текущего аккаунта");
}

TEST_F(BrowserFlow, EnrolmentNeedsASessionAndEndsWithoutOne) {
  // Enrolment adds to an existing account, so without a session it stops before any request.
  EXPECT_EQ(failure_of(begin(AccountFlowKind::Enrol)), "Войди в аккаунт HALVENROD");
  EXPECT_TRUE(halv_->requests("/launcher/reserve/flows").empty());

  ASSERT_TRUE(sign_in_with_password(context(), "Steve", "correct horse"));
  ASSERT_TRUE(begin(AccountFlowKind::Enrol));
  const auto start = halv_->requests("/launcher/reserve/flows").at(0);
  // Read after begin, so the header has to match the token the cache holds by then, even if begin
  // renewed it.
  const std::string renewed = (*cache_.lock())->access_token;
  EXPECT_EQ(start.header("Authorization"), std::optional<std::string_view>("Bearer " + renewed));
  // The sorted body has returnUri right after purpose; the sign-in start body above carries no
  // purpose at all.
  EXPECT_NE(start.body.find(R"("purpose":"enroll","returnUri")"), std::string::npos);

  // Polling the wrong provider fails without ending the flow: the Reserve poll that follows
  // completes it.
  EXPECT_EQ(failure_of(poll(FlowProvider::Discord)), "Начни подтверждение HALV ID заново");
  auto done = poll(FlowProvider::Reserve);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->kind, FlowPollOutcome::Kind::Enrolled);
  // The bearer token goes with the start request, not with the exchange.
  EXPECT_FALSE(halv_->requests("/launcher/reserve/exchange").at(0).header("Authorization"));
  EXPECT_FALSE(flows_.lock()->has_value());
}

TEST_F(BrowserFlow, StartRefusesUnprovenAnswers) {
  const std::string start = halv_->base_url() + "launcher/discord/start";
  struct Case {
    std::string answer;
    std::string_view sentence;
  };
  // 0 and 181 parse as numbers but fall outside the accepted range, while -1 and 60.5 already fail
  // as data format. The 42-character id is too short; adding "+" makes it 43 long but brings in a
  // refused character. An unknown member spoils the whole answer.
  const Case cases[] = {
      {started_flow(kId, start + "?flow=" + kId + "&key=" + kKey, "0"), "Неверные параметры входа"},
      {started_flow(kId, start + "?flow=" + kId + "&key=" + kKey, "181"), "Неверные параметры входа"},
      {started_flow(kId, start + "?flow=" + kId + "&key=" + kKey, "-1"), "Неверный формат данных сервера"},
      {started_flow(kId, start + "?flow=" + kId + "&key=" + kKey, "60.5"), "Неверный формат данных сервера"},
      {started_flow(std::string(42, 'F'), start + "?flow=" + kId + "&key=" + kKey), "Неверные параметры входа"},
      {started_flow(std::string(42, 'F') + "+", start + "?flow=" + kId + "&key=" + kKey), "Неверные параметры входа"},
      {R"({"id":"x","authorizationUrl":"y","expiresIn":1,"more":1})", "Неверный формат данных сервера"},
      // A foreign start page is never opened.
      {started_flow(kId, "https://evil.example/launcher/discord/start?flow=" + kId + "&key=" + kKey),
       "Сервис предложил неподтверждённый адрес входа"},
      {started_flow(kId, "http://id.halvenrod.test/launcher/discord/start?flow=" + kId + "&key=" + kKey),
       "Для сервера требуется защищённое HTTPS-соединение"},
      {started_flow(kId, "not a url"), "Неверный адрес входа"},
  };
  for (const auto& c : cases) {
    // Served with status 200, so the refusal comes from the content and not from the HTTP status.
    halv_->answer_next("launcher/discord/flows", Reply::text(200, c.answer));
    EXPECT_EQ(failure_of(begin(AccountFlowKind::Discord)), c.sentence) << c.answer;
    // A refused start must leave no flow behind, or a later poll would act on it.
    EXPECT_FALSE(flows_.lock()->has_value());
  }
  EXPECT_TRUE(halv_->browser_visits().empty());
}

TEST_F(BrowserFlow, AuthorizationAddressMustBeTheServiceStartPage) {
  const std::string start = halv_->base_url() + "launcher/reserve/start";
  struct Case {
    std::string url;
    bool accepted;
  };
  // Parameter order, a fragment, the default port 443 and the case of the host make no difference,
  // and %46 decodes to "F", which restores the id. Refused are another port or host, user info, an
  // extra or missing parameter, a 42-character key, a different flow id and the other provider's
  // start page.
  const Case cases[] = {
      {start + "?flow=" + kId + "&key=" + kKey, true},
      {start + "?key=" + kKey + "&flow=" + kId + "#frag", true},
      {"https://id.halvenrod.test:443/launcher/reserve/start?flow=" + kId + "&key=" + kKey, true},
      {"https://ID.halvenrod.test/launcher/reserve/start?flow=%46" + kId.substr(1) + "&key=" + kKey, true},
      {"https://id.halvenrod.test:8443/launcher/reserve/start?flow=" + kId + "&key=" + kKey, false},
      {"https://other.halvenrod.test/launcher/reserve/start?flow=" + kId + "&key=" + kKey, false},
      {"https://user@id.halvenrod.test/launcher/reserve/start?flow=" + kId + "&key=" + kKey, false},
      {start + "?flow=" + kId + "&key=" + kKey + "&x=1", false},
      {start + "?flow=" + kId, false},
      {start + "?flow=" + kId + "&key=" + kKey.substr(1), false},
      {start + "?flow=" + std::string(43, 'G') + "&key=" + kKey, false},
      {halv_->base_url() + "launcher/discord/start?flow=" + kId + "&key=" + kKey, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_authorization_url(config_, c.url, kId, AccountFlowKind::Reserve).has_value(), c.accepted) << c.url;
  }
}

TEST_F(BrowserFlow, PollsEndFlowsThatFailAndCancelThemAtTheService) {
  struct Case {
    Reply exchange;
    std::string_view sentence;
  };
  // 410 means expired. "ready" without a session, "Ready" with a capital and "pending" with a
  // session all contradict the protocol. The name "St" fails profile validation. The session after
  // it is well formed, but its client token "c" is not the one this flow sent. The last case has
  // an unknown member.
  const Case cases[] = {
      {Reply::text(410, ""), "Время входа истекло. Начни заново"},
      {Reply::text(200, R"({"status":"ready"})"), "Подтверждение HALV ID не завершилось. Начни заново"},
      {Reply::text(200, R"({"status":"Ready"})"), "Подтверждение HALV ID не завершилось. Начни заново"},
      {Reply::text(200, R"({"status":"pending","session":{"accessToken":"a","clientToken":"c","selectedProfile":{"id":")" +
                            steve_.id + R"(","name":"Steve"}}})"),
       "Подтверждение HALV ID не завершилось. Начни заново"},
      {Reply::text(200, R"({"status":"ready","session":{"accessToken":"a","clientToken":"c","selectedProfile":{"id":")" +
                            steve_.id + R"(","name":"St"}}})"),
       "Сервер авторизации вернул неверный профиль"},
      {Reply::text(200, R"({"status":"ready","session":{"accessToken":"a","clientToken":"c","selectedProfile":{"id":")" +
                            steve_.id + R"(","name":"Steve"}}})"),
       "Попытка входа не соответствует этому лаунчеру"},
      {Reply::text(200, R"({"status":"ready","session":null,"message":"x"})"), "Неверный формат данных сервера"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(begin(AccountFlowKind::Reserve));
    // Recorded requests pile up over the loop, so each case compares with the count before its own
    // poll.
    const auto cancels = halv_->requests("/launcher/reserve/cancel").size();
    halv_->answer_next("launcher/reserve/exchange", c.exchange);
    EXPECT_EQ(failure_of(poll(FlowProvider::Reserve)), c.sentence);
    // A failed poll sends one cancel and drops the flow, so the next poll finds none.
    EXPECT_EQ(halv_->requests("/launcher/reserve/cancel").size(), cancels + 1);
    EXPECT_EQ(failure_of(poll(FlowProvider::Reserve)), "Начни подтверждение HALV ID заново");
  }
  // Checked after all cases: not even the well-formed foreign session reached the cache or the
  // store.
  EXPECT_FALSE(*cache_.lock());
  EXPECT_FALSE(stored());

  // {"status":"pending","session":null} waits like {"status":"pending"}.
  halv_->set_browser_returns(false);
  ASSERT_TRUE(begin(AccountFlowKind::Reserve));
  halv_->answer_next("launcher/reserve/exchange", Reply::text(200, R"({"status":"pending","session":null})"));
  EXPECT_EQ(poll(FlowProvider::Reserve)->kind, FlowPollOutcome::Kind::Pending);
}

TEST_F(BrowserFlow, ExpiryCancelAndReplacement) {
  halv_->set_browser_returns(false);
  halv_->set_flow_expires_in(30);
  ASSERT_TRUE(begin(AccountFlowKind::Discord));
  const auto flow_id = halv_->flows().at(0).id;
  const auto real = flows_.now;
  // Captures a copy of the original clock, so the replacement does not call itself. Adding the
  // full 30 seconds puts the poll at or just past the deadline, which counts as expired.
  flows_.now = [real] { return real() + std::chrono::seconds(30); };
  EXPECT_EQ(failure_of(poll(FlowProvider::Discord)), "Время входа истекло. Начни заново");
  // Expiry is judged by the launcher's clock, so no exchange is sent, just the cancel.
  EXPECT_TRUE(halv_->requests("/launcher/discord/exchange").empty());
  const auto cancel = halv_->requests("/launcher/discord/cancel").at(0);
  // 7 characters of opening text, the 43-character id and the closing quote with its comma make
  // 52.
  EXPECT_EQ(cancel.body.substr(0, 52), R"({"id":")" + flow_id + R"(",)");
  EXPECT_TRUE(halv_->flows().empty()) << "the service accepted the verifier";
  // Without the real clock back, the moved time would still apply to the flows below.
  flows_.now = real;

  // A cancel of the other provider leaves the flow alone; its own provider ends it.
  ASSERT_TRUE(begin(AccountFlowKind::Reserve));
  EXPECT_TRUE(cancel_account_flow(config_, flows_, FlowProvider::Discord));
  EXPECT_TRUE(flows_.lock()->has_value());
  ASSERT_TRUE(cancel_account_flow(config_, flows_, FlowProvider::Reserve));
  EXPECT_FALSE(flows_.lock()->has_value());
  const auto sent = halv_->requests("/launcher/reserve/cancel").at(0);
  EXPECT_FALSE(sent.header("Authorization"));
  // With no flow running, cancel succeeds and sends nothing, so the count stays at 1.
  EXPECT_TRUE(cancel_account_flow(config_, flows_, FlowProvider::Reserve));
  EXPECT_EQ(halv_->requests("/launcher/reserve/cancel").size(), 1u);

  // A refused cancel still ends the flow here.
  ASSERT_TRUE(begin(AccountFlowKind::Reserve));
  halv_->answer_next("launcher/reserve/cancel", Reply::text(410, ""));
  EXPECT_EQ(failure_of(cancel_account_flow(config_, flows_, FlowProvider::Reserve)), "Время входа истекло. Начни заново");
  EXPECT_FALSE(flows_.lock()->has_value());
  ASSERT_TRUE(begin(AccountFlowKind::Reserve));
  // Cancel expects a JSON answer, so an empty body is a format error even under a success status.
  halv_->answer_next("launcher/reserve/cancel", Reply::text(204, ""));
  EXPECT_EQ(failure_of(cancel_account_flow(config_, flows_, FlowProvider::Reserve)), "Неверный формат данных сервера");

  // A second start cancels the running flow first.
  ASSERT_TRUE(begin(AccountFlowKind::Discord));
  ASSERT_TRUE(begin(AccountFlowKind::Reserve));
  const auto discord_cancels = halv_->requests("/launcher/discord/cancel");
  // One cancel comes from the expired flow at the top, the other from the flow just replaced.
  ASSERT_EQ(discord_cancels.size(), 2u);
  // Looks at the kind and not for an empty list, because the new Reserve flow is still running.
  for (const auto& flow : halv_->flows()) EXPECT_NE(flow.kind, "discord") << "the replaced flow was cancelled";
}

TEST_F(BrowserFlow, BrowserThatDoesNotOpenCancelsTheNewFlow) {
  halv_->set_browser_broken(true);
  // The service has already created the flow when the browser fails, so begin has to cancel it
  // there and forget it here.
  EXPECT_EQ(failure_of(begin(AccountFlowKind::Discord)), "Не удалось открыть браузер. Повтори действие");
  EXPECT_EQ(halv_->requests("/launcher/discord/cancel").size(), 1u);
  EXPECT_TRUE(halv_->flows().empty());
  EXPECT_EQ(failure_of(poll(FlowProvider::Discord)), "Начни подтверждение HALV ID заново");
}

TEST_F(BrowserFlow, AcceptedSessionThatCannotBeKeptIsRevoked) {
  // The store refuses the session.
  store_.refuse_write(true);
  ASSERT_TRUE(begin(AccountFlowKind::Discord));
  EXPECT_EQ(failure_of(poll(FlowProvider::Discord)), "Системное хранилище не сохранило сессию. Пароль на диск не записан");
  // The exchange had already issued a session, so it is revoked when the store refuses it.
  ASSERT_EQ(halv_->requests("/auth/invalidate").size(), 1u);
  EXPECT_FALSE(*cache_.lock());
  EXPECT_EQ(failure_of(poll(FlowProvider::Discord)), "Начни подтверждение HALV ID заново");
  // The password sign-in below has to be able to save.
  store_.refuse_write(false);

  // Meanwhile the player signed in with a password.
  ASSERT_TRUE(begin(AccountFlowKind::Discord));
  // Allowed while a flow is running, because the cache is still empty.
  ASSERT_TRUE(sign_in_with_password(context(), "Steve", "correct horse"));
  const Session password_session = **cache_.lock();
  // The poll finds another session in the cache and gives way: the session from the browser is
  // revoked, the second revocation in this test, and the password session stays cached and stored.
  EXPECT_EQ(failure_of(poll(FlowProvider::Discord)), "Аккаунт уже изменился. Повтори вход");
  EXPECT_EQ(halv_->requests("/auth/invalidate").size(), 2u);
  EXPECT_EQ(**cache_.lock(), password_session);
  EXPECT_EQ(stored(), serialize_session(password_session));
}
