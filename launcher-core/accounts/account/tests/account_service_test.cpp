/*
 * Checks how the launcher talks to the account service, from building an address to the sentence
 * the player reads. The first tests call the URL, JSON and registration rules directly and need no
 * server. The fixture tests start a fake service, point a configuration at it and usually queue
 * one scripted answer before the call under test. They then compare the resulting value or
 * sentence, and some also read the fake's request log to see what was sent.
 */
#include "core/account/account_service.hpp"

#include <gtest/gtest.h>

#include "common/json/reader.hpp"
#include "core/account/registration.hpp"
#include "core/fixtures/fake_halv_id.hpp"
#include "core/fixtures/test_launcher_config.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

using namespace halvenrod;
using namespace halvenrod::core;
using halvenrod::core::fixtures::launcher_config_for;
using testsupport::Reply;

namespace {

// Goes through read_document, so the cases cover the field rules together with whole-document
// parsing, without a server.
json::Result<Capabilities> read_caps(std::string_view text) {
  return json::read_document<Capabilities>(text, read_capabilities);
}

std::string sentence(const CoreError& e) { return user_message(e); }

}  // namespace

TEST(AccountServiceUrl, JoinsBelowTheBaseAfterTheConfigurationCheck) {
  struct Case {
    std::string_view base, relative, expected;
  };
  // The second base ends in two slashes and the result has one. The third ends in "/api" without a
  // slash: plain relative resolution would replace that last segment, so the expected
  // "/api/launcher/..." shows that the base path is kept.
  const Case cases[] = {
      {"https://id.halvenrod.ru", "launcher/register", "https://id.halvenrod.ru/launcher/register"},
      {"https://id.halvenrod.ru/base//", "launcher/capabilities?reserve=1",
       "https://id.halvenrod.ru/base/launcher/capabilities?reserve=1"},
      {"https://id.halvenrod.ru/api", "launcher/discord/start", "https://id.halvenrod.ru/api/launcher/discord/start"},
  };
  for (const auto& c : cases) {
    auto joined = account_service_url(launcher_config_for(c.base), c.relative);
    ASSERT_TRUE(joined) << c.base;
    EXPECT_EQ(joined->href(), c.expected);
  }
  EXPECT_EQ(failure_of(account_service_url(launcher_config_for("http://id.halvenrod.ru/"), "x")),
            "Для сервера требуется защищённое HTTPS-соединение");
  // The base is a valid https address here, so the refusal can only come from the extra arguments
  // given to the configuration. The configuration itself is judged, not just the joined address.
  EXPECT_EQ(failure_of(account_service_url(launcher_config_for("https://id.halvenrod.ru/", "", true), "x")),
            "Этот файл настроек предназначен только для разработки");
}

TEST(AccountService, RequestBodiesHaveTheirKeysInByteOrderAtEveryLevel) {
  // Byte order puts upper case before lower case: "Z" is 0x5A and "a" is 0x61, so "Z" comes first.
  // The object inside the array is sorted too, which shows that the sorting reaches through
  // arrays.
  auto body = json::parse(R"({"username":"u","password":"p","agent":{"version":1,"name":"M"},"Z":[{"b":1,"a":2}]})");
  ASSERT_TRUE(body);
  EXPECT_EQ(sorted_json(*body), R"({"Z":[{"a":2,"b":1}],"agent":{"name":"M","version":1},"password":"p","username":"u"})");
}

TEST(Capabilities, ReadingRules) {
  // "reserveEnabled" is left out here and reads as false; the other three keys are required.
  auto minimal = read_caps(R"({"version":1,"passwordRegistration":false,"discordEnabled":true})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (Capabilities{1, false, true, false}));
  // The same record may come as an array of values in field order. The fourth value may be
  // missing, but two values are too few, as the last bad case below shows.
  EXPECT_EQ(*read_caps(R"([1,true,false,true])"), (Capabilities{1, true, false, true}));
  EXPECT_EQ(*read_caps(R"([1,true,false])"), (Capabilities{1, true, false, false}));
  // In order: an unknown key, a version written as a fraction, a negative version, a repeated key,
  // a number in place of a boolean, a missing required key and an array that is too short. Note
  // that 1.0 is refused although it equals 1.
  for (std::string_view bad : {R"({"version":1,"passwordRegistration":false,"discordEnabled":true,"reserveEnabled":false,"x":1})",
                               R"({"version":1.0,"passwordRegistration":false,"discordEnabled":true})",
                               R"({"version":-1,"passwordRegistration":false,"discordEnabled":true})",
                               R"({"version":1,"version":1,"passwordRegistration":false,"discordEnabled":true})",
                               R"({"version":1,"passwordRegistration":0,"discordEnabled":true})",
                               R"({"version":1,"discordEnabled":true})", R"([1,true])"}) {
    EXPECT_FALSE(read_caps(bad)) << bad;
  }
  // The writer spells out "reserveEnabled" even when it is false, although the reader would accept
  // its absence.
  EXPECT_EQ(write_capabilities({1, true, true, false}),
            R"({"version":1,"passwordRegistration":true,"discordEnabled":true,"reserveEnabled":false})");
}

TEST(Registration, LocalRulesGiveOneSentence) {
  struct Case {
    std::string name, password, confirmation;
    bool ok;
  };
  // Twelve Cyrillic letters take 24 bytes in UTF-8. They sit exactly on the minimum counted in
  // characters, and show that a password may hold letters that a name may not.
  std::string cyr12;
  for (int i = 0; i < 12; ++i) cyr12 += "я";
  const std::string good = "abcdefghijkl";
  // Each limit is tried on both sides: names of 3 and 16 characters pass while 2 and 17 fail, and
  // passwords of 12 and 256 pass while 11 and 257 fail. The prefix "dc_" is refused in every mix
  // of case, but only at the start, so "xdc_abc" passes. The last case differs from its
  // confirmation only in letter case.
  const Case cases[] = {
      {"abc", good, good, true},
      {std::string(16, 'a'), good, good, true},
      {"ab", good, good, false},
      {std::string(17, 'a'), good, good, false},
      {"dc_abc", good, good, false},
      {"Dc_abc", good, good, false},
      {"DC_abc", good, good, false},
      {"dC_abc", good, good, false},
      {"dc_", good, good, false},
      {"d_c_abc", good, good, true},
      {"xdc_abc", good, good, true},
      {"abcя", good, good, false},
      {"ab c", good, good, false},
      {"ab-c", good, good, false},
      {"abc", "abcdefghijk", "abcdefghijk", false},
      {"abc", cyr12, cyr12, true},
      {"abc", std::string(257, 'a'), std::string(257, 'a'), false},
      {"abc", std::string(256, 'a'), std::string(256, 'a'), true},
      {"abc", good, "ABCDEFGHIJKL", false},
  };
  for (const auto& c : cases) EXPECT_EQ(registration_input_ok(c.name, c.password, c.confirmation), c.ok) << c.name << " " << c.password;
  // No fake service runs in this test. Only the name breaks a rule, yet the sentence states the
  // rules for name, password and confirmation together.
  auto refused = register_account(launcher_config_for("https://id.halvenrod.ru/"), "ab", good, good);
  ASSERT_FALSE(refused);
  EXPECT_EQ(sentence(refused.error()), "Имя: 3–16 букв, цифр или _. Пароль: от 12 символов; подтверждение должно совпадать");
}

// Gives each test its own fake service and a configuration that points at it. GoogleTest builds a
// new fixture object per test, so one test's request counts are not disturbed by another's.
class AccountServiceExchange : public ::testing::Test {
 protected:
  // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies may use
  // halv_ without a null check.
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    GTEST_SKIP() << "the fake account service is trusted only with the test hooks";
#endif
    auto fake = fixtures::FakeHalvId::start();
    ASSERT_TRUE(fake) << fake.error();
    halv_ = std::move(*fake);
    // The base address comes from the running fake, so the configuration can only be filled in
    // after a successful start.
    config_ = launcher_config_for(halv_->base_url());
  }
  std::unique_ptr<fixtures::FakeHalvId> halv_;
  LauncherConfig config_;
};

TEST_F(AccountServiceExchange, StatusTable) {
  struct Case {
    int status;
    std::string_view sentence;
  };
  // 400 and 409 share one sentence. The last five rows share the general one: 503 has its own
  // text, but 500 and 502 do not.
  const Case cases[] = {
      {400, "Запрос отклонён. Проверь данные; имя может быть занято"},
      {409, "Запрос отклонён. Проверь данные; имя может быть занято"},
      {410, "Время входа истекло. Начни заново"},
      {426, "Обнови лаунчер для защищённой передачи HALV ID"},
      {429, "Слишком много попыток. Попробуй позже"},
      {503, "Сервис аккаунтов временно недоступен"},
      {401, "Сервис аккаунтов не подтвердил действие"},
      {403, "Сервис аккаунтов не подтвердил действие"},
      {404, "Сервис аккаунтов не подтвердил действие"},
      {500, "Сервис аккаунтов не подтвердил действие"},
      {502, "Сервис аккаунтов не подтвердил действие"},
  };
  for (const auto& c : cases) {
    // "{}" lacks the required capability keys, so reading it would give the format sentence.
    // Getting the status sentence instead shows that the status is judged before the body.
    halv_->answer_next("launcher/capabilities", Reply::text(c.status, "{}"));
    auto caps = fetch_capabilities(config_);
    ASSERT_FALSE(caps) << c.status;
    EXPECT_EQ(sentence(caps.error()), c.sentence) << c.status;
  }
}

TEST_F(AccountServiceExchange, RedirectsAreNotFollowed) {
  // Neither to another path of the same service nor down to plain http.
  for (std::string target : {halv_->base_url() + "launcher/elsewhere", std::string("http://id.halvenrod.test/x")}) {
    halv_->answer_next("launcher/capabilities", Reply::redirect(302, target));
    auto caps = fetch_capabilities(config_);
    ASSERT_FALSE(caps);
    // A 302 ends in the same general sentence as 401 or 500.
    EXPECT_EQ(sentence(caps.error()), "Сервис аккаунтов не подтвердил действие");
  }
  // The log can only show requests that reached the fake, so this covers the first target; the
  // plain http one is covered by the sentence above.
  EXPECT_TRUE(halv_->requests("/launcher/elsewhere").empty());
}

TEST_F(AccountServiceExchange, CapabilitiesAnswerLimitAndForm) {
  auto caps = fetch_capabilities(config_);
  ASSERT_TRUE(caps) << sentence(caps.error());
  EXPECT_EQ(*caps, (Capabilities{1, true, true, true}));
  // The log is looked up by path alone, while the recorded target still carries the query.
  const auto sent = halv_->requests("/launcher/capabilities");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/launcher/capabilities?reserve=1");
  EXPECT_EQ(sent[0].method, "GET");
  // Capabilities are asked for before anyone is signed in, so no bearer token may go out.
  EXPECT_FALSE(sent[0].header("Authorization"));

  const std::string doc = R"({"version":1,"passwordRegistration":true,"discordEnabled":false})";
  // Trailing spaces are valid JSON whitespace, so padding changes only the size: 65536 bytes pass
  // and 65537 are refused. The refusal has its own sentence, different from the one for malformed
  // JSON.
  halv_->answer_next("launcher/capabilities", Reply::text(200, doc + std::string(65536 - doc.size(), ' ')));
  EXPECT_TRUE(fetch_capabilities(config_));
  halv_->answer_next("launcher/capabilities", Reply::text(200, doc + std::string(65537 - doc.size(), ' ')));
  EXPECT_EQ(sentence(failure_of(fetch_capabilities(config_))), "Неверный ответ сервиса аккаунтов");

  struct Case {
    std::string body;
    std::string_view sentence;
  };
  // Version 2 is well formed, so it asks the player to update, whereas 1.0 fails as a format error
  // before its version is considered.
  const Case cases[] = {
      {"", "Неверный формат данных сервера"},
      {doc + ",", "Неверный формат данных сервера"},
      {R"({"version":2,"passwordRegistration":true,"discordEnabled":true})", "Обнови лаунчер для этого сервиса аккаунтов"},
      {R"({"version":1.0,"passwordRegistration":true,"discordEnabled":true})", "Неверный формат данных сервера"},
  };
  for (const auto& c : cases) {
    halv_->answer_next("launcher/capabilities", Reply::text(200, c.body));
    EXPECT_EQ(sentence(failure_of(fetch_capabilities(config_))), c.sentence) << c.body;
  }
}

TEST_F(AccountServiceExchange, RegistrationSendsTheSortedBodyAndChecksTheProfile) {
  auto created = register_account(config_, "New_Player", "twelve chars!", "twelve chars!");
  ASSERT_TRUE(created) << sentence(created.error());
  EXPECT_EQ(created->name, "New_Player");
  const auto sent = halv_->requests("/launcher/register");
  ASSERT_EQ(sent.size(), 1u);
  // The confirmation is compared locally and never sent, and the keys go out sorted, with
  // "password" ahead of "username".
  EXPECT_EQ(sent[0].body, R"({"password":"twelve chars!","username":"New_Player"})");
  EXPECT_EQ(sent[0].header("Content-Type"), std::optional<std::string_view>("application/json"));

  // The name is taken now.
  EXPECT_EQ(sentence(failure_of(register_account(config_, "New_Player", "twelve chars!", "twelve chars!"))),
            "Запрос отклонён. Проверь данные; имя может быть занято");

  struct Case {
    std::string answer;
    bool accepted;
  };
  // The id may have braces, upper case or no hyphens. The name must satisfy the name rules, so
  // "Ab" fails, but it need not equal the requested "Another".
  const Case cases[] = {
      {R"({"id":"{F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6}","name":"Abc"})", true},
      {R"({"id":"F81D4FAE7DEC11D0A76500A0C91E6BF6","name":"Other_Name"})", true},
      {R"({"id":"f81d4fae7dec11d0a76500a0c91e6bf6","name":"Ab"})", false},
      {R"({"id":"12345","name":"Abc"})", false},
  };
  for (const auto& c : cases) {
    // The scripted answer replaces the fake's own, so asking for the same name on every turn does
    // not end in a name conflict.
    halv_->answer_next("launcher/register", Reply::text(200, c.answer));
    auto answer = register_account(config_, "Another", "twelve chars!", "twelve chars!");
    EXPECT_EQ(answer.has_value(), c.accepted) << c.answer;
    if (!answer) {
      EXPECT_EQ(sentence(answer.error()), "Сервис вернул неверный игровой профиль");
    }
  }
}
