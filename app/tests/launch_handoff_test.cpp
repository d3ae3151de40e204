// The steps every start shares: the account check before the start, the codes of pack and
// runtime failures, and the hand-over of a real started game to its watcher.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "core/fixtures/fake_game.hpp"
#include "core/install/instance_state.hpp"
#include "core/launch_issue/launch_issue.hpp"
#include "core/process_log/process_log.hpp"
#include "launch/start_handoff.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::app {
namespace {

using namespace halvenrod::app::testing;
namespace fs = std::filesystem;
using core::LaunchIssueCode;

constexpr std::string_view kAccount = "5f1c7c4e-1d2a-4b3c-9d8e-0a1b2c3d4e5f";
constexpr std::string_view kAccountSimple = "5f1c7c4e1d2a4b3c9d8e0a1b2c3d4e5f";

core::Session session_of(std::string id, std::string token = "fresh-token") {
  return core::Session{std::move(token), "client-token", core::Profile{std::move(id), "Steve_1"}};
}

url::Url account_service() { return *url::parse("https://id.halvenrod.test/"); }

TEST(CheckAccountUnchanged, OnlyTheOneMatchingUuidPasses) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool accepted;
  };
  const std::string upper = "5F1C7C4E1D2A4B3C9D8E0A1B2C3D4E5F";
  const Case cases[] = {
      {"hyphenated", {"--username", "old", "--uuid", std::string(kAccount), "--accessToken", "old"}, true},
      {"upper case plain", {"--username", "old", "--uuid", upper, "--accessToken", "old"}, true},
      {"twice", {"--username", "old", "--uuid", upper, "--uuid", upper, "--accessToken", "old"}, false},
      {"another account", {"--username", "old", "--uuid", "00000000000000000000000000000001", "--accessToken", "old"},
       false},
      {"no uuid", {"--username", "old", "--accessToken", "old"}, false},
      {"uuid without value", {"--username", "old", "--accessToken", "old", "--uuid"}, false},
  };
  for (const Case& c : cases) {
    tessellark::Game game;
    game.game_args = c.args;
    auto checked = check_account_unchanged(game, session_of(std::string(kAccount)), account_service());
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(game.game_args, (std::vector<std::string>{"--username", "Steve_1", "--uuid", std::string(kAccountSimple),
                                                          "--accessToken", "fresh-token"}))
          << c.name;
      EXPECT_EQ(game.jvm_args.front(), "-Dminecraft.api.env=custom") << c.name;
    } else {
      EXPECT_EQ(checked.error().message, kAccountChangedDuringPreparation) << c.name;
      EXPECT_TRUE(game.jvm_args.empty()) << c.name;
    }
  }
  tessellark::Game game;
  game.game_args = {"--uuid", std::string(kAccount)};
  EXPECT_EQ(failure_of(check_account_unchanged(game, session_of("not-a-uuid"), account_service())).message,
            core::kBadProfileMessage);
}

TEST(PackIssueCode, ByErrorKind) {
  EXPECT_EQ(pack_issue_code(core::CoreError::network("reset")), LaunchIssueCode::PackDownloadFailed);
  EXPECT_EQ(pack_issue_code(core::CoreError::io(std::make_error_code(std::errc::no_space_on_device))),
            LaunchIssueCode::PackDiskFull);
  EXPECT_EQ(pack_issue_code(core::CoreError::io(std::make_error_code(std::errc::permission_denied))),
            LaunchIssueCode::PackAccessDenied);
  EXPECT_EQ(pack_issue_code(core::CoreError::io(std::make_error_code(std::errc::io_error))),
            LaunchIssueCode::PackRepairNeeded);
  EXPECT_EQ(pack_issue_code(core::CoreError::invalid(core::kInstanceBusyMessage)), LaunchIssueCode::PackRepairNeeded);
  EXPECT_EQ(pack_issue_code(core::CoreError::json("bad")), LaunchIssueCode::PackRepairNeeded);
}

TEST(RuntimePreparationError, KeepsAnEarlierIssueAndWordsNetworkFailures) {
  TempDir dir;
  const fs::path instance = dir.path() / "instances/main";
  EXPECT_EQ(runtime_preparation_error(instance, core::CoreError::network("timeout")),
            "Не удалось подготовить Java или Minecraft. Проверь интернет и нажми «Повторить запуск».");
  EXPECT_EQ(core::read_launch_issue(instance)->code, LaunchIssueCode::RuntimePreparationFailed);

  core::record_launch_issue(instance, LaunchIssueCode::RuntimeDiskFull);
  EXPECT_EQ(runtime_preparation_error(instance, core::CoreError::invalid("Своё предложение")), "Своё предложение");
  EXPECT_EQ(core::read_launch_issue(instance)->code, LaunchIssueCode::RuntimeDiskFull);
}

// A real game process handed to the watcher: running, it holds the instance and the flag;
// after its exit both are free, its output is in the log without the token, and the page heard
// "client-memory" before "game-exited".
TEST(WatchGame, HoldsTheInstanceUntilTheGameExits) {
  TempDir dir;
  const fs::path instance = dir.path() / "instances/main";
  const fs::path jar = dir.path() / "game.jar";
  core::fixtures::write_fake_game_jar(jar);
  core::fixtures::write_fake_game_control(instance, {.exit_code = 0, .hold = true});

  tessellark::Game game;
  game.jvm_file = machine_java();
  game.mc_dir = instance;
  game.jvm_args = {"-cp", jar.string()};
  game.main_class = std::string(core::fixtures::kFakeGameMainClass);
  const std::string token = "secret-token-0123456789";
  game.game_args = {"--username", "Steve_1", "--accessToken", token};

  AppState state;
  FakeServices services;
  auto lock = core::lock_instance(instance);
  ASSERT_TRUE(lock) << lock.error().message;
  auto started = start_and_watch(services, state, instance, game, std::move(*lock), 4096, false);
  ASSERT_TRUE(started) << started.error();

  ASSERT_EQ(services.events_so_far().front(), (std::pair<std::string, std::string>{"client-memory", R"({"ramMb":4096})"}));
  EXPECT_TRUE(state.game_running->load());
  EXPECT_EQ(failure_of(core::lock_instance(instance)).message, core::kInstanceBusyMessage);

  core::fixtures::release_fake_game(instance);
  auto exited = services.wait_for_event("game-exited");
  ASSERT_TRUE(exited);
  EXPECT_NE(exited->find(R"("failed":false)"), std::string::npos) << *exited;
  EXPECT_FALSE(state.game_running->load());
  EXPECT_TRUE(core::lock_instance(instance));

  const std::string log = read_text(instance / "logs/launcher-process.log");
  EXPECT_TRUE(log.starts_with(core::kProcessLogHeader));
  EXPECT_NE(log.find("token: [REDACTED]\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(token.substr(0, token.size() / 2)), std::string::npos);

  // A second start that prints more than the log keeps and fails: the first log is the
  // previous generation, the new one is cut once with its marker, the exit is a failure.
  core::fixtures::write_fake_game_control(instance, {.exit_code = 3, .megabytes = 6});
  {
    std::lock_guard events_lock(services.events_mutex_);
    services.emitted.clear();
    services.emitted_at.clear();
  }
  auto again = core::lock_instance(instance);
  ASSERT_TRUE(again);
  ASSERT_TRUE(start_and_watch(services, state, instance, game, std::move(*again), 4096, false));
  auto failed = services.wait_for_event("game-exited");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find(R"("exitCode":3,"failed":true)"), std::string::npos) << *failed;
  EXPECT_EQ(read_text(instance / "logs/launcher-process.previous.log"), log);
  const std::string capped = read_text(instance / "logs/launcher-process.log");
  EXPECT_EQ(capped.size(), core::kProcessLogHeader.size() + core::kProcessLogLimit + core::kProcessLogLimitMarker.size());
  EXPECT_TRUE(capped.ends_with(core::kProcessLogLimitMarker));
  EXPECT_EQ(core::read_launch_issue(instance)->code, LaunchIssueCode::GameExited);
}

}  // namespace
}  // namespace halvenrod::app
