/*
 * Checks how the dispatcher finds commands, reads their arguments, orders its guards and reports
 * failures. Flags describe the launcher's situation, make_state builds it, and run sends one
 * command through dispatch_command and waits for the answer. Table tests hand their rows to
 * expect_answers, which gives every row a new AppState over the same data folder. Tests that need
 * one state across several calls build it and dispatch by hand, since run would replace it.
 */
#include "dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <span>

#include "app_test_support_config.hpp"
#include "core/launch_issue/launch_issue.hpp"
#include "dispatched_commands.hpp"

using namespace halvenrod;
using namespace halvenrod::app;
using namespace halvenrod::app::testing;

namespace {

struct World {
  // Each value is a separate bit, so situations combine with |: OperationHeld | GameRunning is 3,
  // and testing either bit still works.
  enum Flag : unsigned { None = 0, OperationHeld = 1, GameRunning = 2, Verification = 4, Acknowledged = 8,
                         NoLocalClient = 16, WithLan = 32, NotPortable = 64, FlowActive = 128 };
};

// Redefines run with a flags argument and hides the inherited one, which it calls once the state
// is in place.
class Dispatcher : public ::testing::Test, protected DispatchedCommands {
 protected:
  std::shared_ptr<AppState> make_state(unsigned flags) {
    auto state = std::make_shared<AppState>();
    // NotPortable and NoLocalClient are negated, so None stands for a portable launcher with the
    // local client, no LAN record and a start that is not yet confirmed.
    state->config = test_config(!(flags & World::NotPortable), false, !(flags & World::NoLocalClient),
                                (flags & World::WithLan) ? kLanRecord : "");
    state->data_dir = dir_.path();
    state->verification = flags & World::Verification;
    state->game_running->store(flags & World::GameRunning);
    state->startup_acknowledged.store(flags & World::Acknowledged);
    if (flags & World::FlowActive) {
      // The flow record takes ownership of a loopback listener, so one is really started. The rows
      // that set FlowActive depend on the flow being present, not on its contents.
      auto listener = core::start_loopback_listener();
      EXPECT_TRUE(listener);
      *state->account_flow.lock() = core::AccountFlow{"id", "verifier", "client", *url::parse("https://id.halvenrod.ru/"),
                                                      std::move(*listener), {}, core::AccountFlowKind::Discord};
    }
    return state;
  }

  // Runs one command to its answer; with OperationHeld another operation holds the lock.
  CommandAnswer run(std::string_view command, std::string_view args, unsigned flags = World::None) {
    // A new state for each call keeps a session, flag or lock of one row from reaching the next.
    // Files in the data folder do carry over.
    state_ = make_state(flags);
    std::optional<std::unique_lock<std::mutex>> held;
    // The lock has to stay held until the answer is in. The local variable is destroyed after the
    // return expression has been evaluated, and that expression waits for the command.
    if (flags & World::OperationHeld) held = state_->operation_lock.try_take();
    return DispatchedCommands::run(command, args);
  }

  // One command in one world and what it must answer: a refusal sentence, or JSON text.
  struct Case {
    std::string_view command, args;
    unsigned flags;
    std::string_view answer;
  };
  // One value of refused covers the whole table, so refusals and successful answers need separate
  // tables. A row with the wrong outcome stops the loop, because its text would mean nothing; a
  // row with the wrong text lets the rest go on.
  void expect_answers(std::span<const Case> cases, bool refused) {
    for (const auto& c : cases) {
      auto answer = run(c.command, c.args, c.flags);
      ASSERT_EQ(answer.has_value(), !refused)
          << c.command << " " << c.args << " flags " << c.flags << ": " << (answer ? *answer : answer.error());
      EXPECT_EQ(answer ? *answer : answer.error(), c.answer) << c.command << " " << c.args << " flags " << c.flags;
    }
  }
};

}  // namespace

TEST_F(Dispatcher, AllCommandsAndPermissions) {
  // Adding or removing a command means changing this number.
  EXPECT_EQ(command_table().size(), 35u);
  for (const auto& def : command_table()) {
    // The first argument decides: each command in the table is open to "main" and closed to
    // "other".
    EXPECT_TRUE(command_allowed("main", def.name)) << def.name;
    EXPECT_FALSE(command_allowed("other", def.name)) << def.name;
  }
  // The underscores of a command name become hyphens in its permission identifier.
  EXPECT_EQ(permission_identifier("allow", "load_catalog"), "allow-load-catalog");
  EXPECT_EQ(permission_identifier("deny", "load_catalog"), "deny-load-catalog");
  EXPECT_EQ(acl_rejection("login"), "Command login not allowed by ACL");
  EXPECT_EQ(not_found_rejection("LAUNCH_GAME"), "Command LAUNCH_GAME not found");

  auto state = make_state(World::None);
  // For an unknown name dispatch_command returns false and leaves the reply uncalled, so the
  // caller has to answer. A call of this reply is a failure.
  Reply reply = [](CommandAnswer) { ADD_FAILURE() << "an unknown command must not be answered here"; };
  // Names are matched exactly: another case, a hyphen, a missing letter, a trailing space and an
  // empty name are each refused.
  for (std::string_view name : {"LAUNCH_GAME", "launch-game", "launch_gam", "launch_game ", ""}) {
    EXPECT_FALSE(dispatch_command(CommandContext{state, &services_}, runtime_, name, json::Value::object(), reply));
  }
  for (std::string_view ui : {"acknowledge_launcher_update", "launch_issue", "support_snapshot"}) {
    EXPECT_EQ(find_command(ui)->runs, Runs::Ui) << ui;
  }
}

TEST_F(Dispatcher, ArgumentErrors) {
  struct ArgumentCase {
    std::string_view command, args, error;
  };
  // A missing key and a null are different errors: null counts as present with the wrong type. The
  // numbers sit just outside u32, which ends at 4294967295, so -1 and 4294967296 are invalid
  // values, while 1.5 is already the wrong type.
  const ArgumentCase cases[] = {
      {"launch_game", "{}", "command launch_game missing required key serverId"},
      {"launch_game", R"({"serverId":5})",
       "invalid args `serverId` for command `launch_game`: invalid type: integer `5`, expected a string"},
      {"launch_game", R"({"serverId":null})",
       "invalid args `serverId` for command `launch_game`: invalid type: null, expected a string"},
      {"launch_game", R"({"serverId":"a","withoutShaders":"yes"})",
       "invalid args `withoutShaders` for command `launch_game`: invalid type: string \"yes\", expected a boolean"},
      {"save_preferences", R"({"ramMb":8192})", "command save_preferences missing required key automaticMemory"},
      {"save_preferences", R"({"ramMb":-1,"automaticMemory":true})",
       "invalid args `ramMb` for command `save_preferences`: invalid value: integer `-1`, expected u32"},
      {"save_preferences", R"({"ramMb":4294967296,"automaticMemory":true})",
       "invalid args `ramMb` for command `save_preferences`: invalid value: integer `4294967296`, expected u32"},
      {"save_preferences", R"({"ramMb":1.5,"automaticMemory":true})",
       "invalid args `ramMb` for command `save_preferences`: invalid type: floating point `1.5`, expected u32"},
      {"open_client_folder", R"({"serverId":"a"})", "command open_client_folder missing required key logs"},
      {"register_account", R"({"username":"a","password":"b"})",
       "command register_account missing required key confirmation"},
      {"upload_skin", R"({"image":"x","variant":[]})",
       "invalid args `variant` for command `upload_skin`: invalid type: sequence, expected a string"},
      {"begin_reserve_flow", R"({"enroll":{}})",
       "invalid args `enroll` for command `begin_reserve_flow`: invalid type: map, expected a boolean"},
  };
  for (const auto& c : cases) {
    // Argument errors come before every guard: the lock held changes nothing.
    auto answer = run(c.command, c.args, World::OperationHeld);
    // Stops at the first command that is accepted, as there would be no error to compare.
    ASSERT_FALSE(answer) << c.command << " " << c.args;
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(Dispatcher, GuardsInOrder) {
  using W = World;
  // A row with several flags shows which guard speaks first. Login with the lock held and a game
  // running names the lock, and with the game alone it names the game. A flag left out matters
  // too: the update install with GameRunning but without Acknowledged complains about the
  // unfinished start. Also, a null withoutShaders passes the argument check, unlike the null
  // serverId in the argument table, because that argument is optional. Moving a guard in a command
  // changes which sentence the page shows and breaks its row here.
  const Case cases[] = {
      // The operation lock, then the game-running sentence.
      {"login", R"({"username":"u","password":"p"})", W::OperationHeld | W::GameRunning,
       "Дождись завершения текущей операции"},
      {"login", R"({"username":"u","password":"p"})", W::GameRunning, "Заверши игру перед сменой аккаунта"},
      {"register_account", R"({"username":"u","password":"p","confirmation":"p"})", W::GameRunning,
       "Заверши игру перед сменой аккаунта"},
      {"renew_account", "{}", W::GameRunning, "Заверши игру перед обновлением сессии"},
      {"logout", "{}", W::GameRunning, "Заверши игру перед выходом из аккаунта"},
      {"begin_discord_login", "{}", W::OperationHeld, "Дождись завершения текущей операции"},
      {"poll_reserve_flow", "{}", W::GameRunning, "Заверши игру перед сменой аккаунта"},
      {"get_skin", "{}", W::GameRunning, "Заверши Minecraft перед изменением скина"},
      {"upload_skin", R"({"image":"x","variant":"slim"})", W::GameRunning, "Заверши Minecraft перед изменением скина"},
      {"name_change_status", "{}", W::GameRunning, "Заверши Minecraft перед сменой ника"},
      {"change_player_name", R"({"name":"Steve"})", W::OperationHeld, "Дождись завершения текущей операции"},
      {"load_catalog", "{}", W::OperationHeld, "Дождись завершения текущей операции"},
      {"save_preferences", R"({"ramMb":8192,"automaticMemory":false})", W::OperationHeld,
       "Дождись завершения текущей операции"},
      // LAN trust: lock, then running game or verification, then the configuration.
      {"set_lan_trust", R"({"enabled":true})", W::OperationHeld | W::WithLan, "Дождись завершения текущей операции"},
      {"set_lan_trust", R"({"enabled":true})", W::GameRunning, "Настройка доверенного устройства сейчас недоступна"},
      {"set_lan_trust", R"({"enabled":true})", W::None, "Для этого лаунчера не настроен вход по LAN"},
      {"set_lan_trust", R"({"enabled":true})", W::WithLan | W::Verification,
       "Настройка доверенного устройства сейчас недоступна"},
      // The plan refuses a running game before it looks at the lock (C).
      {"pack_install_plan", R"({"serverId":"a"})", W::OperationHeld | W::GameRunning,
       "Проверка недоступна во время запуска игры"},
      {"pack_install_plan", R"({"serverId":"a"})", W::Verification, "Проверка недоступна во время запуска игры"},
      {"pack_install_plan", R"({"serverId":"a"})", W::OperationHeld, "Лаунчер занят"},
      // The operation lock, then verification mode, then the running game.
      {"prepare_server", R"({"serverId":"a"})", W::OperationHeld | W::GameRunning, "Сборка уже обновляется"},
      {"prepare_server", R"({"serverId":"a"})", W::GameRunning | W::Verification,
       "В проверочном профиле установка и запуск игры выключены"},
      {"prepare_server", R"({"serverId":"a"})", W::GameRunning, "Игра уже запущена"},
      {"prepare_server", R"({"serverId":"a"})", W::Verification, "В проверочном профиле установка и запуск игры выключены"},
      // Start-up acknowledgement first for the launch.
      {"launch_game", R"({"serverId":"a"})", W::OperationHeld, "Дождись завершения запуска лаунчера"},
      {"launch_game", R"({"serverId":"a","withoutShaders":null})", W::OperationHeld | W::Acknowledged,
       "Сборка уже обновляется"},
      {"launch_game", R"({"serverId":"a"})", W::Acknowledged | W::GameRunning, "Игра уже запущена"},
      {"launch_offline_game", R"({"serverId":"a"})", W::OperationHeld, "Автономный запуск сейчас недоступен."},
      {"launch_offline_game", R"({"serverId":"a"})", W::Acknowledged | W::NoLocalClient,
       "Автономный запуск сейчас недоступен."},
      {"launch_offline_game", R"({"serverId":"a","worldKey":"w"})", W::Acknowledged | W::Verification,
       "Автономный запуск сейчас недоступен."},
      {"launch_offline_game", R"({"serverId":"a"})", W::Acknowledged | W::OperationHeld, "Сборка уже обновляется"},
      {"launch_lan_game", "{}", W::Acknowledged | W::Verification, "Запуск по LAN сейчас недоступен"},
      {"launch_lan_game", R"({"withoutShaders":true})", W::OperationHeld, "Запуск по LAN сейчас недоступен"},
      {"launch_lan_game", "{}", W::Acknowledged | W::OperationHeld, "Сборка уже обновляется"},
      // Update install: the operation lock, then start-up, game, sign-in flow, installed launcher.
      {"install_launcher_update", "{}", W::OperationHeld, "Дождись завершения текущей операции"},
      {"install_launcher_update", "{}", W::GameRunning, "Дождись завершения запуска лаунчера"},
      {"install_launcher_update", "{}", W::Acknowledged | W::GameRunning | W::FlowActive,
       "Закрой Minecraft перед обновлением лаунчера"},
      {"install_launcher_update", "{}", W::Acknowledged | W::FlowActive | W::NotPortable,
       "Заверши подтверждение HALV ID перед обновлением"},
      {"install_launcher_update", "{}", W::Acknowledged | W::NotPortable,
       "Обновление доступно только в установленном лаунчере"},
      {"check_launcher_update", "{}", W::NotPortable, "Автообновление доступно в установленном лаунчере"},
      // Commands without the lock run while another operation holds it.
      {"launch_issue", R"({"serverId":"A"})", W::OperationHeld, "Неверный идентификатор сервера"},
      {"support_snapshot", R"({"serverId":"a_b"})", W::OperationHeld, "Неверный идентификатор сервера"},
      {"last_local_world", R"({"serverId":"A"})", W::Acknowledged, "Неверный идентификатор сервера"},
      {"open_client_folder", R"({"serverId":"a","logs":false})", W::OperationHeld, "Сначала установи сборку"},
  };
  // True means that each row must be a refusal, so the texts above are error sentences.
  expect_answers(cases, true);
}

TEST_F(Dispatcher, AnswersWithoutGuards) {
  using W = World;
  const Case cases[] = {
      // The world list answers "no world" until the start is confirmed, in verification mode and
      // without the local client.
      {"last_local_world", R"({"serverId":"a"})", W::None, "null"},
      {"last_local_world", R"({"serverId":"a"})", W::Acknowledged | W::Verification, "null"},
      {"last_local_world", R"({"serverId":"a"})", W::Acknowledged | W::NoLocalClient, "null"},
      {"cancel_discord_login", "{}", W::None, "null"},
      {"cancel_reserve_flow", "{}", W::None, "null"},
      {"service_status", "{}", W::Verification, "null"},
      // No instance folder: no issue, and none is created.
      {"launch_issue", R"({"serverId":"a"})", W::OperationHeld, "null"},
      {"support_snapshot", R"({"serverId":"a"})", W::GameRunning,
       R"({"launcherVersion":"0.4.19","stage":null,"code":null})"},
  };
  // False means that each row must succeed, so the texts are JSON and "null" is a proper answer.
  expect_answers(cases, false);
  // The rows share one data folder, so a single look after the loop covers them together.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "instances"));
}

TEST_F(Dispatcher, DiagnosticsCommandsReadTheRecordedIssue) {
  // Recorded on disk before any state exists. The rows below each get a new AppState, so what they
  // report has been read back from the instance folder.
  core::record_launch_issue(dir_.path() / "instances" / "a", core::LaunchIssueCode::RuntimeNetworkFailed);
  // Both commands derive the stage from the recorded code, and launch_issue adds the action.
  // Server b has no record and answers null, so an issue stays with its own server.
  const Case cases[] = {
      {"launch_issue", R"({"serverId":"a"})", World::None,
       R"({"stage":"runtime","code":"runtime_network_failed","action":"retry"})"},
      {"support_snapshot", R"({"serverId":"a"})", World::None,
       R"({"launcherVersion":"0.4.19","stage":"runtime","code":"runtime_network_failed"})"},
      {"launch_issue", R"({"serverId":"b"})", World::None, "null"},
      // No installed pack, no world list.
      {"last_local_world", R"({"serverId":"a"})", World::Acknowledged, "null"},
  };
  expect_answers(cases, false);
}

TEST_F(Dispatcher, OperationLockIsReleasedAfterEachCommand) {
  // One state for both rounds: a lock left behind by the first logout would turn the second into a
  // refusal.
  auto state = make_state(World::None);
  for (int i = 0; i < 2; ++i) {
    std::promise<CommandAnswer> answer;
    Reply reply = [&answer](CommandAnswer a) { answer.set_value(std::move(a)); };
    dispatch_command(CommandContext{state, &services_}, runtime_, "logout", json::Value::object(), reply);
    EXPECT_EQ(answer.get_future().get(), "null");  // signed out already: nothing to revoke
  }
  // Runs straight after the second answer arrives, so a command has to let go of the lock before
  // it calls the reply, not after.
  EXPECT_TRUE(state->operation_lock.try_take());
}

TEST_F(Dispatcher, AcknowledgementSetsTheFlagOnce) {
  auto state = make_state(World::None);
  // The acknowledgement needs the executable's path, as the failing case below shows; the file
  // itself is not created.
  services_.executable = dir_.path() / "halvenrod";
  // The second round checks that repeating the acknowledgement succeeds and leaves the flag set.
  for (int i = 0; i < 2; ++i) {
    Reply reply = [](CommandAnswer a) {
      ASSERT_TRUE(a) << a.error();
      EXPECT_EQ(*a, "null");
    };
    dispatch_command(CommandContext{state, &services_}, runtime_, "acknowledge_launcher_update",
                     json::Value::object(), reply);
    // Read without waiting for the reply: this command is marked Runs::Ui, so it has finished by
    // the time dispatch_command returns.
    EXPECT_TRUE(state->startup_acknowledged.load());
  }

  // A separate state is needed because the flag in the first one is already set and would hide a
  // wrong result.
  auto fresh = make_state(World::None);
  services_.executable.reset();
  Reply no_path = [](CommandAnswer a) {
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "no executable");
  };
  dispatch_command(CommandContext{fresh, &services_}, runtime_, "acknowledge_launcher_update", json::Value::object(),
                   no_path);
  // A failed acknowledgement must leave the flag off, since the launch commands and the update
  // install are refused until it is set.
  EXPECT_FALSE(fresh->startup_acknowledged.load());
}

TEST_F(Dispatcher, EachFailedCommandWritesItsCauseToStandardError) {
  // A folder where the preferences file belongs: the page hears the sentence, the standard
  // error also hears what failed.
  std::filesystem::create_directories(dir_.path() / ".halvenrod" / "preferences.json" / "inside");
  ::testing::internal::CaptureStderr();
  // Three outcomes are captured together: a command that fails in its work, one refused for its
  // arguments, and one that succeeds.
  auto failed = run("save_preferences", R"({"ramMb":4096,"automaticMemory":true})");
  auto refused = run("save_preferences", R"({"ramMb":4096})");
  auto fine = run("memory_status", "{}");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  // A file cannot replace the folder standing at its path, which the system reports as error 21,
  // "Is a directory". The page gets this sentence without the file's name.
  EXPECT_EQ(failed.error(), "Ошибка файлов установки: Is a directory (os error 21)");
  // The first line repeats the page's sentence and adds in brackets the step and the file that
  // failed. The argument error has no deeper cause, so its line has no brackets. As the whole text
  // is compared, the successful memory_status is also shown to write nothing.
  EXPECT_EQ(err,
            "halvenrod: command save_preferences failed: Ошибка файлов установки: Is a directory (os error 21) "
            "(replacing .halvenrod/preferences.json: Is a directory (os error 21))\n"
            "halvenrod: command save_preferences failed: command save_preferences missing required key "
            "automaticMemory\n");
  EXPECT_TRUE(fine) << fine.error();
}
