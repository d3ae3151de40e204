/*
 * Feeds made-up wait results to handle_game_exit and checks what it leaves behind: one event in
 * the sink, a cleared running flag, a called release callback and files under the instance folder.
 * Tests lay down logs, probe records or saved settings first, then the shared run helper builds
 * the watch around a recording sink and returns the event's payload. Files stay on disk between
 * calls within one test, so later calls see what earlier ones left. The last part checks the
 * settings guard functions with the same file reader.
 */
#include "launch/game_exit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "app_test_support.hpp"
#include "core/game_exit/game_exit.hpp"
#include "core/launch_issue/launch_issue.hpp"
#include "core/shader_probe/shader_probe.hpp"
#include "platform/process.hpp"

namespace halvenrod::app {
namespace {

using testing::TempDir;
using testing::write_file;

// Bytes come back unchanged, so comparisons are exact down to the newline. A file that cannot be
// opened gives an empty string, which shows up as a mismatch instead of an exception.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Records each event together with the game-running flag as it was when the event came.
class FlagCheckingSink final : public core::EventSink {
 public:
  explicit FlagCheckingSink(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  // Both vectors grow together, so flag_when_sent[i] belongs to events[i]. The flag is read at the
  // moment of sending, because a check after the handler returns could not tell which came first.
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    events.emplace_back(std::string(event), std::move(payload));
    flag_when_sent.push_back(flag_->load());
    return std::unexpected(std::string("the page is gone"));  // a failed send changes nothing
  }
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<bool> flag_when_sent;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

class GameExit : public ::testing::Test {
 protected:
  // The last path part comes back as serverId in the expected payloads.
  std::filesystem::path instance() const { return dir_.path() / "instances" / "alpha"; }
  // Runs the handler for a game that ended with `wait` and answers the event's payload.
  std::string run(GameExitWait wait, bool without_shaders = false) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    FlagCheckingSink sink(flag);
    bool released = false;
    // The release callback and the sink point at locals of this function, so the handler must be
    // done with both when it returns.
    handle_game_exit(GameWatch{[wait] { return wait; }, instance(), &sink, flag, [&] { released = true; },
                               without_shaders});
    EXPECT_TRUE(released);
    EXPECT_FALSE(flag->load());
    EXPECT_EQ(sink.events.size(), 1u);
    // The size check above does not stop the function, so an empty list has to leave here before
    // index 0 is read.
    if (sink.events.empty()) return {};
    EXPECT_EQ(sink.events[0].first, "game-exited");
    EXPECT_FALSE(sink.flag_when_sent[0]) << "the page hears of the exit only after the flag is cleared";
    return sink.events[0].second;
  }
  std::string report() const { return read_file(instance() / "logs/launcher-exit.json"); }
  TempDir dir_;
};

TEST_F(GameExit, CleanExitRecordsNothing) {
  // Whole JSON strings are compared, so the order of the keys matters as well as their values.
  EXPECT_EQ(run({0, true}), R"({"exitCode":0,"failed":false,"issue":null,"serverId":"alpha"})");
  EXPECT_EQ(report(),
            R"({"exitCode":0,"failed":false,"settingsCheckpointError":null,"settingsRestoredAfterExit":false})");
  EXPECT_EQ(core::read_launch_issue(instance()), std::nullopt);
}

TEST_F(GameExit, FailedExitIsClassifiedFromTheLogAndProbeIsUndone) {
  write_file(instance() / "config/iris.properties", "enableShaders=true\n");
  // The probe starts from the exact text written above, and the same text is expected back after
  // the exit.
  ASSERT_TRUE(core::start_iris_probe(instance()));
  write_file(instance() / "logs/launcher-process.log",
             "Exception in thread \"Render thread\" net.irisshaders.iris.gl.shader.ShaderCompileException: bad\n");
  // Only this saved copy exists, with no options.txt in the instance itself. It is what turns
  // settingsRestoredAfterExit to true, where the clean exit without a copy reports false.
  write_file(instance() / ".halvenrod/user-settings/options.txt", "version:3955\nlang:ru_ru\nrenderDistance:12\n");

  EXPECT_EQ(run({-1073741819, true}),
            R"({"exitCode":-1073741819,"failed":true,"issue":{"action":"without_shaders","code":"game_shader_failure",)"
            R"("stage":"game"},"serverId":"alpha"})");
  EXPECT_EQ(read_file(instance() / "config/iris.properties"), "enableShaders=true\n");
  EXPECT_EQ(report(),
            R"({"exitCode":-1073741819,"failed":true,"settingsCheckpointError":null,"settingsRestoredAfterExit":true})");
  EXPECT_EQ(core::read_launch_issue(instance())->code, core::LaunchIssueCode::GameShaderFailure);

  // The same log after a start without shaders, and a wait that failed: nothing to read.
  EXPECT_EQ(run({1, true}, true),
            R"({"exitCode":1,"failed":true,"issue":{"action":"report","code":"game_exited","stage":"game"},)"
            R"("serverId":"alpha"})");
  // A missing exit code is sent as null and still counts as failed, so it is never taken for a
  // clean 0.
  EXPECT_EQ(run({std::nullopt, true}),
            R"({"exitCode":null,"failed":true,"issue":{"action":"report","code":"game_exited","stage":"game"},)"
            R"("serverId":"alpha"})");
}

TEST_F(GameExit, FailedRestoreOrCheckpointStillEndsTheWatch) {
  write_file(instance() / ".halvenrod/iris-probe.json", "[256]");
  // A directory under this name cannot be opened as a regular file, so the checkpoint fails
  // whatever rights the test runs with.
  std::filesystem::create_directories(instance() / "options.txt");
  // An issue can come with failed set to false: the exit code 0 decides the flag, the probe
  // failure fills the issue.
  EXPECT_EQ(run({0, true}),
            R"({"exitCode":0,"failed":false,"issue":{"action":"report","code":"shader_probe_failed","stage":"game"},)"
            R"("serverId":"alpha"})");
  EXPECT_EQ(core::read_launch_issue(instance())->code, core::LaunchIssueCode::ShaderProbeFailed);
  // The checkpoint error goes into the report alone; the payload above says nothing of it.
  EXPECT_EQ(report(), R"({"exitCode":0,"failed":false,"settingsCheckpointError":")"
                      "Не удалось сохранить резервную копию настроек Minecraft"
                      R"(","settingsRestoredAfterExit":false})");
}

TEST_F(GameExit, GameKilledBySignalIsAFailedExit) {
  // A real process ended by SIGKILL, as the out-of-memory killer would end the game.
  platform::Command command;
  command.program = "/bin/sh";
  // The shell expands $$ to its own process id, so the spawned process itself dies by the signal
  // and not some child of it.
  command.args = {"-c", "kill -KILL $$"};
  command.std_out = platform::Stdio::Null;
  command.std_err = platform::Stdio::Null;
  auto child = platform::spawn(command);
  ASSERT_TRUE(child.has_value());
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  // A death by signal becomes 128 plus the signal number, and SIGKILL is 9, so 128 + 9 = 137.
  const std::int32_t code = core::game_exit_code(*status);
  EXPECT_EQ(code, 137);
  write_file(instance() / "logs/launcher-process.log", "Caused by: java.lang.OutOfMemoryError: Java heap space\n");
  EXPECT_EQ(run({code, true}),
            R"({"exitCode":137,"failed":true,"issue":{"action":"settings","code":"game_memory","stage":"game"},)"
            R"("serverId":"alpha"})");
}

// The watch is built by hand because run is tied to the alpha folder. The capital letter in Alpha
// makes the name unfit as a server id, yet the event is still sent, with null in its place.
TEST_F(GameExit, InstanceNameThatIsNoServerIdGivesNoServerId) {
  auto flag = std::make_shared<std::atomic<bool>>(true);
  FlagCheckingSink sink(flag);
  handle_game_exit(GameWatch{[] { return GameExitWait{0, true}; }, dir_.path() / "instances" / "Alpha", &sink, flag,
                             {}, false});
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].second, R"({"exitCode":0,"failed":false,"issue":null,"serverId":null})");
}

}  // namespace
}  // namespace halvenrod::app

#include "launch/settings_guard.hpp"
#include "core/user_settings/user_settings.hpp"

namespace halvenrod::app {
namespace {

TEST(SettingsGuard, RecordsAccessIssueOrWritesTheGuard) {
  TempDir dir;
  const auto instance = dir.path() / "alpha";
  // A good result passes through and records nothing. This must be checked before the refusal
  // below, which leaves its issue on disk.
  EXPECT_EQ(report_settings_error(true, instance), true);
  EXPECT_EQ(core::read_launch_issue(instance), std::nullopt);
  const auto refused =
      report_settings_error(std::unexpected(core::CoreError::invalid(core::kOptionsNotWritableMessage)), instance);
  EXPECT_EQ(refused, std::unexpected(std::string(core::kOptionsNotWritableMessage)));
  EXPECT_EQ(core::read_launch_issue(instance)->code, core::LaunchIssueCode::PackAccessDenied);

  ASSERT_TRUE(write_settings_guard(core::open_install_folder(instance), true));
  EXPECT_EQ(read_file(instance / "logs/settings-guard.json"), R"({"restoredBeforeSetup":true})");
  // The second write replaces the whole file; the exact comparison would fail if it were appended.
  ASSERT_TRUE(write_settings_guard(core::open_install_folder(instance), false));
  EXPECT_EQ(read_file(instance / "logs/settings-guard.json"), R"({"restoredBeforeSetup":false})");
  // An install folder that failed to open is handed on with its own error message.
  const auto passed_on = write_settings_guard(std::unexpected(core::CoreError::io("gone")), true);
  ASSERT_FALSE(passed_on);
  EXPECT_EQ(passed_on.error().message, "gone");
}

}  // namespace
}  // namespace halvenrod::app
