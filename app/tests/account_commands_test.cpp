// The account commands through the dispatcher against the fake HALV ID.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "commands/bootstrap.hpp"
#include "core/credentials/credential_entries.hpp"
#include "dispatched_commands.hpp"

using namespace halvenrod;
using namespace halvenrod::app;
using namespace halvenrod::app::testing;

namespace {

// Opened addresses go to the fake HALV ID, so a browser sign-in needs no real browser. The two
// helpers give the exact texts the tests compare: the profile a command should answer and the
// session entry in the credential store.
class AccountCommands : public HalvIdCommands {
 protected:
  void SetUp() override {
    HalvIdCommands::SetUp();
    // When the base SetUp skips the test, halv_ is still null here. That does no harm, because the
    // lambda reads it only when an address is opened.
    services_.browser = [this](std::string_view url) { return halv_->open_in_browser(url); };
  }

  // Answers are compared as text, so the member order and the lack of spaces have to match what
  // the launcher writes.
  std::string profile_json() const {
    return R"({"id":")" + steve_.id + R"(","name":"Steve"})";
  }
  std::optional<std::string> stored() {
    return services_.store.get(core::kApplicationIdentifier, core::session_user_name(state_->config.auth_base_url.href()));
  }
};

}  // namespace

TEST_F(AccountCommands, SignInRenewSignOut) {
  // run returns an expected value, so equality with a string also shows that the command
  // succeeded.
  EXPECT_EQ(run("login", kSteveLogin), profile_json());
  EXPECT_TRUE(stored());
  EXPECT_EQ(error("login", kSteveLogin), "Сначала выйди из текущего аккаунта");
  EXPECT_EQ(error("register_account", R"({"username":"Alex_1","password":"twelve chars!","confirmation":"twelve chars!"})"),
            "Сначала выйди из текущего аккаунта");

  EXPECT_EQ(run("renew_account"), profile_json());
  EXPECT_EQ(halv_->requests("/auth/refresh").size(), 1u);
  // The count of one refresh above is taken before this 401 is queued, so it covers the successful
  // renewal alone.
  halv_->answer_next("auth/refresh", testsupport::Reply::text(401, ""));
  EXPECT_EQ(error("renew_account"), "Вход в HALV ID истёк. Выйди и войди снова");
  // An expired session stays in the state after the failed renewal; the user has to sign out,
  // which the next step does.
  EXPECT_TRUE(state_->session.lock()->has_value());

  EXPECT_EQ(run("logout"), "null");
  EXPECT_FALSE(state_->session.lock()->has_value());
  EXPECT_FALSE(stored());
  EXPECT_EQ(halv_->requests("/auth/invalidate").size(), 1u);
  EXPECT_EQ(error("renew_account"), "Войди в аккаунт HALVENROD");
}

TEST_F(AccountCommands, RefusedStoreAndUnreachableRevocation) {
  services_.store.refuse_write(true);
  EXPECT_EQ(error("login", kSteveLogin), "Системное хранилище не сохранило сессию. Пароль на диск не записан");
  // The service had already issued a session when the store refused it, so the login revokes it
  // and leaves no live session behind.
  EXPECT_EQ(halv_->requests("/auth/invalidate").size(), 1u);
  services_.store.refuse_write(false);

  ASSERT_TRUE(run("login", kSteveLogin));
  halv_->go_offline();
  // The local sign-out goes ahead without the server: the error reports the unconfirmed
  // revocation, while both the state and the store are emptied.
  EXPECT_EQ(error("logout"), "На этом ПК выполнен выход, но сервер не подтвердил отзыв сессии");
  EXPECT_FALSE(state_->session.lock()->has_value());
  EXPECT_FALSE(stored());
}

TEST_F(AccountCommands, RegistrationCapabilitiesAndTheRegistrationPage) {
  auto created = run("register_account", R"({"username":"Alex_1","password":"twelve chars!","confirmation":"twelve chars!"})");
  ASSERT_TRUE(created) << created.error();
  // The id of the new account is not known to the test, so only the end of the answer is compared.
  EXPECT_TRUE(created->ends_with(R"(","name":"Alex_1"})")) << *created;
  // Registering signs nobody in.
  auto snapshot = bootstrap_state(*state_, services_);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // The bootstrap above loads a stored session into the state, so an empty session here also shows
  // that registering wrote none to the store.
  EXPECT_FALSE(state_->session.lock()->has_value());

  EXPECT_EQ(run("auth_capabilities"),
            R"({"version":1,"passwordRegistration":true,"discordEnabled":true,"reserveEnabled":true})");
  halv_->set_capabilities(R"({"version":2,"passwordRegistration":true,"discordEnabled":true})");
  EXPECT_EQ(error("auth_capabilities"), "Обнови лаунчер для этого сервиса аккаунтов");

  EXPECT_EQ(run("open_registration"), "null");
  EXPECT_EQ(services_.opened.back(), halv_->base_url() + "web/registration");
  // From here open_url fails before it records the address or reaches the fake browser.
  services_.refuse_open = true;
  EXPECT_EQ(error("open_registration"), "Не удалось открыть браузер");
}

TEST_F(AccountCommands, BrowserSignInsThroughTheCommands) {
  EXPECT_EQ(run("begin_discord_login"), "null");
  EXPECT_EQ(run("poll_discord_login"), profile_json());
  EXPECT_TRUE(stored());
  ASSERT_EQ(run("logout"), "null");

  EXPECT_EQ(error("begin_reserve_flow"), "command begin_reserve_flow missing required key enroll");
  EXPECT_TRUE(error("begin_reserve_flow", R"({"enroll":"no"})").starts_with("invalid args `enroll`"));
  EXPECT_EQ(run("begin_reserve_flow", R"({"enroll":false})"), "null");
  // A flow belongs to the kind that began it: the Discord poll does not accept a reserve flow. The
  // refused poll leaves that flow in place, as the next line finishes it.
  EXPECT_EQ(error("poll_discord_login"), "Начни подтверждение HALV ID заново");
  EXPECT_EQ(run("poll_reserve_flow"), R"({"status":"authenticated","profile":)" + profile_json() + "}");

  EXPECT_EQ(run("begin_reserve_flow", R"({"enroll":true})"), "null");
  EXPECT_EQ(run("poll_reserve_flow"), R"({"status":"enrolled"})");

  // The game runs: no flow starts.
  state_->game_running->store(true);
  EXPECT_EQ(error("begin_reserve_flow", R"({"enroll":true})"), "Заверши игру перед сменой аккаунта");
}

TEST_F(AccountCommands, CancelWaitsForARunningPoll) {
  // Without the browser's return the flow stays pending, so there is still something to cancel.
  halv_->set_browser_returns(false);
  ASSERT_EQ(run("begin_discord_login"), "null");
  testsupport::Reply slow = testsupport::Reply::text(200, R"({"status":"pending"})");
  // The delay keeps the poll busy long enough for the two commands below to meet it.
  slow.delay_before_headers = std::chrono::milliseconds(300);
  halv_->answer_next("launcher/discord/exchange", slow);

  std::promise<CommandAnswer> poll_answer, cancel_answer;
  // Both replies draw their rank from one counter, which is atomic because they may run on
  // different workers. The plain rank variables are written before the promise is set and read
  // after its future, which orders the accesses.
  std::atomic<int> order{0};
  int poll_rank = 0, cancel_rank = 0;
  Reply on_poll = [&](CommandAnswer a) { poll_rank = ++order; poll_answer.set_value(std::move(a)); };
  Reply on_cancel = [&](CommandAnswer a) { cancel_rank = ++order; cancel_answer.set_value(std::move(a)); };
  ASSERT_TRUE(dispatch_command(CommandContext{state_, &services_}, runtime_, "poll_discord_login", json::Value::object(), on_poll));
  // The poll holds the operation lock once its exchange is on the way.
  ASSERT_TRUE(halv_->server().wait_for_requests(2, std::chrono::seconds(10)));
  // Beginning a flow gives up at once when the lock is held; the cancel sent next waits for the
  // poll and then succeeds.
  EXPECT_EQ(error("begin_discord_login"), "Дождись завершения текущей операции");
  ASSERT_TRUE(dispatch_command(CommandContext{state_, &services_}, runtime_, "cancel_discord_login", json::Value::object(), on_cancel));
  EXPECT_EQ(poll_answer.get_future().get(), "null");
  EXPECT_EQ(cancel_answer.get_future().get(), "null");
  EXPECT_LT(poll_rank, cancel_rank);
  EXPECT_FALSE(state_->account_flow.lock()->has_value());
  EXPECT_EQ(halv_->requests("/launcher/discord/cancel").size(), 1u);
}
