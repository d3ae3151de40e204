// The Play road end to end, in-process: the commands against the local community services,
// the mirrored game, NeoForge's installer, the stand-in agent and the fake game.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/account_args/account_args.hpp"
#include "core/auth_agent/auth_agent.hpp"
#include "core/game/game_setup.hpp"
#include "core/installed_pack_check/installed_pack_check.hpp"
#include "core/jvm_memory_args/jvm_memory_args.hpp"
#include "core/launch_issue/launch_issue.hpp"
#include "core/process_log/process_log.hpp"
#include "launch_world.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::app {
namespace {

using namespace halvenrod::app::testing;
namespace fs = std::filesystem;
using core::fixtures::FakeGameReport;
using Strings = std::vector<std::string>;
using platform::testing::ScopedEnv;

// The JVM arguments of the report (between the Java program and the main class) and the game's.
std::pair<Strings, Strings> split_command(const FakeGameReport& report) {
  auto main = std::find(report.argv.begin(), report.argv.end(), core::fixtures::kFakeGameMainClass);
  EXPECT_NE(main, report.argv.end());
  if (main == report.argv.end()) return {};
  return {Strings(report.argv.begin() + 1, main), Strings(main + 1, report.argv.end())};
}

std::string after(const Strings& args, std::string_view flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  return it != args.end() && it + 1 != args.end() ? *(it + 1) : std::string("<none>");
}

Strings memory_options(std::uint32_t heap_mb) {
  Strings options;
  EXPECT_TRUE(core::apply_jvm_memory_args(options, heap_mb));
  return options;
}

Strings concat(std::initializer_list<Strings> parts) {
  Strings out;
  for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The last `n` of a list.
Strings tail(const Strings& list, std::size_t n) {
  return list.size() < n ? list : Strings(list.end() - static_cast<std::ptrdiff_t>(n), list.end());
}

class LaunchRoad : public LaunchWorld {
 protected:
  void SetUp() override { start_world({}); }
};

TEST_F(LaunchRoad, OnlineThenOfflineAndLanAfterARestart) {
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(sign_in());
  const fs::path agent_record = root_.path() / "agent-record.txt";
  {
    ScopedEnv tool("JAVA_TOOL_OPTIONS", "-Dhalv.leak=1");
    ScopedEnv options("_JAVA_OPTIONS", "-Dhalv.leak=2");
    ScopedEnv jdk("JDK_JAVA_OPTIONS", "-Dhalv.leak=3");
    ScopedEnv record("HALVENROD_TEST_AGENT_RECORD", agent_record.string());
    auto answer = call(launch_game_command, R"({"serverId":"main"})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"releaseId":"r1","repaired":3,"quarantined":0,"checked":3})");
    // Told before the answer: the game already runs.
    auto events = services_.events_so_far();
    auto memory = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.first == "client-memory"; });
    ASSERT_NE(memory, events.end());
    EXPECT_EQ(memory->second, R"({"ramMb":2048})");
    EXPECT_NE(std::find(events.begin(), events.end(),
                        std::pair<std::string, std::string>{
                            "installation-progress",
                            R"({"phase":"runtime","message":"Проверяем Java 21, Minecraft и NeoForge","completed":0,"total":0})"}),
              events.end());
  }
  const std::string exited = wait_for_exit().value_or("no exit");
  EXPECT_NE(exited.find(R"("failed":false)"), std::string::npos) << exited;
  EXPECT_FALSE(core::read_launch_issue(instance()));

  std::optional<FakeGameReport> report = core::fixtures::read_fake_game_report(instance());
  ASSERT_TRUE(report);
  const auto [jvm, game] = split_command(*report);
  const core::Session session = state_->session.lock()->value();
  auto root = core::runtime_root(state_->data_dir);
  ASSERT_TRUE(root);
  auto agent = core::auth_agent_args(state_->config, *root);
  ASSERT_TRUE(agent) << agent.error().message;
  auto properties = core::auth_api_properties(state_->config.auth_base_url);
  ASSERT_TRUE(properties);
  // The agent went in once while the command was built; the account properties and the memory
  // options were applied again after the last session refresh and memory check.
  EXPECT_EQ(tail(jvm, 23), concat({*agent, *properties, memory_options(2048)}));
  EXPECT_EQ(std::count(jvm.begin(), jvm.end(), "-Dminecraft.api.env=custom"), 1);
  EXPECT_TRUE(std::regex_match(after(game, "--uuid"), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(after(game, "--uuid"), "5f1c7c4e1d2a4b3c9d8e0a1b2c3d4e5f");
  EXPECT_EQ(after(game, "--username"), "steve");
  EXPECT_EQ(after(game, "--accessToken"), session.access_token);
  // The mirrored document has no quick-play arguments: the library joins through the older pair.
  EXPECT_EQ(after(game, "--server"), "play.halvenrod.test");
  EXPECT_EQ(after(game, "--port"), "25570");
  EXPECT_EQ(std::count(game.begin(), game.end(), "--disableMultiplayer"), 0);
  for (const char* name : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) {
    EXPECT_EQ(report->environment.at(name), std::nullopt) << name;
  }
  EXPECT_EQ(report->properties.at("minecraft.api.auth.host"), "https://id.halvenrod.test/auth");
  EXPECT_NE(read_text(agent_record).find("arg=https://id.halvenrod.test/ "), std::string::npos);

  const std::string log = read_text(instance() / core::kProcessLogPath);
  EXPECT_TRUE(log.starts_with(core::kProcessLogHeader));
  EXPECT_NE(log.find("token: [REDACTED]\n"), std::string::npos);
  EXPECT_EQ(log.find(session.access_token), std::string::npos);

  // A new launcher process over the same folder finds the instance prepared and playable offline.
  state_ = new_state();
  auto snapshot = call(bootstrap_command, "{}");
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_NE(snapshot->find(R"("preparedProfiles":["main"],"offlineProfiles":["main"])"), std::string::npos) << *snapshot;

  // Offline: the signed-in account's player, no agent, no account properties, and
  // nothing fetched from any service.
  const std::size_t mirror_requests = mirror_->request_count();
  const std::size_t file_requests = files_->requests().size();
  auto offline = call(launch_offline_game_command, R"({"serverId":"main"})");
  ASSERT_TRUE(offline) << offline.error();
  EXPECT_EQ(*offline, R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":3})");
  ASSERT_TRUE(wait_for_exit());
  EXPECT_EQ(mirror_->request_count(), mirror_requests);
  EXPECT_EQ(files_->requests().size(), file_requests);
  report = core::fixtures::read_fake_game_report(instance());
  ASSERT_TRUE(report);
  {
    const auto [offline_jvm, offline_game] = split_command(*report);
    EXPECT_EQ(tail(offline_jvm, 8), memory_options(2048));
    EXPECT_EQ(std::count_if(offline_jvm.begin(), offline_jvm.end(),
                            [](const std::string& a) { return a.starts_with("-javaagent:") || a.starts_with("-Dminecraft.api."); }),
              0);
    EXPECT_EQ(after(offline_game, "--username"), "steve");
    EXPECT_EQ(after(offline_game, "--uuid"), "5f1c7c4e1d2a4b3c9d8e0a1b2c3d4e5f");
    EXPECT_EQ(tail(offline_game, 2), (Strings{"--disableMultiplayer", "--disableChat"}));
  }

  // LAN: the home server's session and origin, the game joins the home game server.
  ASSERT_TRUE(trust_device());
  auto lan = call(launch_lan_game_command, "{}");
  ASSERT_TRUE(lan) << lan.error();
  EXPECT_EQ(*lan, R"({"releaseId":"r1","repaired":0,"quarantined":0,"checked":3})");
  ASSERT_TRUE(wait_for_exit());
  report = core::fixtures::read_fake_game_report(instance());
  ASSERT_TRUE(report);
  {
    const auto [lan_jvm, lan_game] = split_command(*report);
    core::LauncherConfig home = state_->config;
    home.auth_base_url = state_->config.lan->origin;
    auto home_agent = core::auth_agent_args(home, *root);
    ASSERT_TRUE(home_agent);
    auto home_properties = core::auth_api_properties(home.auth_base_url);
    ASSERT_TRUE(home_properties);
    EXPECT_EQ(tail(lan_jvm, 23), concat({*home_properties, *home_agent, memory_options(2048)}));
    EXPECT_EQ(report->properties.at("minecraft.api.session.host"), "https://home.halvenrod.test:8443/session");
    EXPECT_EQ(after(lan_game, "--username"), "steve");
    ASSERT_FALSE(home_->issued_tokens().empty());
    EXPECT_EQ(after(lan_game, "--accessToken"), home_->issued_tokens().back());
    EXPECT_EQ(after(lan_game, "--server"), "192.168.1.20");
    EXPECT_EQ(after(lan_game, "--port"), "25570");
    EXPECT_EQ(std::count(lan_game.begin(), lan_game.end(), "--disableMultiplayer"), 0);
  }

  // A jar the pack does not list, dropped into "mods": no offline start until an online check.
  write_file(instance() / "mods/foreign.jar", "not ours");
  EXPECT_EQ(failure_of(call(launch_offline_game_command, R"({"serverId":"main"})")), core::kForeignModsMessage);
  EXPECT_EQ(core::read_launch_issue(instance())->code, core::LaunchIssueCode::OfflineFilesIncomplete);
}

// Preparing needs no session: pack and runtime are installed, nothing is left to do after.
TEST_F(LaunchRoad, PrepareInstallsPackAndRuntime) {
  if (IsSkipped() || HasFatalFailure()) return;
  auto plan = call(pack_install_plan_command, R"({"serverId":"main"})");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->starts_with(R"({"releaseId":"r1","changedFiles":3,)")) << *plan;

  auto summary = call(prepare_server_command, R"({"serverId":"main"})");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, R"({"releaseId":"r1","repaired":3,"quarantined":0,"checked":3})");
  const auto events = services_.events_so_far();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      std::pair<std::string, std::string>{
                          "installation-progress",
                          R"({"phase":"runtime","message":"Устанавливаем Java 21, Minecraft и NeoForge","completed":0,"total":0})"}),
            events.end());
  EXPECT_TRUE(fs::exists(state_->data_dir / "runtime/versions/neoforge-21.1.77/neoforge-21.1.77.json"));
  EXPECT_TRUE(fs::exists(instance() / ".halvenrod/installed-manifest.json"));
  EXPECT_FALSE(state_->game_running->load());

  auto after_prepare = call(pack_install_plan_command, R"({"serverId":"main"})");
  ASSERT_TRUE(after_prepare);
  EXPECT_TRUE(after_prepare->starts_with(R"({"releaseId":"r1","changedFiles":0,"downloadBytes":0,)")) << *after_prepare;
}

class LaunchRoadWithJava17 : public LaunchWorld {
 protected:
  void SetUp() override { start_world({.java_version = "17.0.11", .playable = false}); }
};

// A runtime whose java is not a 21 is refused after the install; a local client needs a session
// that HALV ID confirms.
TEST_F(LaunchRoadWithJava17, JavaVersionAndSessionRefusals) {
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_EQ(failure_of(call(prepare_server_command, R"({"serverId":"main"})")), "Установленная Java не соответствует версии21");
  EXPECT_EQ(core::read_launch_issue(instance())->code, core::LaunchIssueCode::RuntimePreparationFailed);

  EXPECT_EQ(failure_of(call(launch_game_command, R"({"serverId":"main"})")), "Войди в HALV ID перед запуском игры");
  EXPECT_EQ(core::read_launch_issue(instance())->code, core::LaunchIssueCode::AccountRequired);
  EXPECT_FALSE(files_->requests_for("/catalog.json").empty());

  // A session HALV ID cannot confirm: the sentence names the Play banner's retry button.
  ASSERT_TRUE(sign_in());
  halv_id_->go_offline();
  EXPECT_EQ(failure_of(call(launch_game_command, R"({"serverId":"main"})")),
            "Не удалось проверить вход в HALV ID. Проверь интернет и нажми «Повторить запуск».");
  EXPECT_EQ(core::read_launch_issue(instance())->code, core::LaunchIssueCode::AccountUnavailable);
}

}  // namespace
}  // namespace halvenrod::app
