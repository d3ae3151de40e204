/*
 * Checks the exit classification and the JSON texts against fixed samples. The classifier is first
 * run on log texts in memory, then through classify_game_exit on real files, where the recorded
 * issue is read back as well. The last test compares exit codes, both JSON records and server ids
 * with exact values. Whole strings are compared, so key order and spacing in the JSON count too.
 */
#include "core/game_exit/game_exit.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/fixtures/fresh_folder.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::FreshFolder;
using fixtures::read_bytes;
using fixtures::write_bytes;

// Tails of game output as the capture writes them.
constexpr std::string_view kCleanExit =
    "[12:00:01] [Render thread/INFO] [minecraft/Minecraft]: Stopping!\n"
    "[12:00:01] [Render thread/INFO] [net.neoforged.fml.loading.FMLLoader/]: Shutting down\n";
// The exception that opens the trace starts with neither deciding prefix; the verdict comes from
// the "Caused by: " line further down.
constexpr std::string_view kOutOfMemory =
    "[12:03:10] [Worker-Main-4/ERROR] [minecraft/BlockableEventLoop]: Error executing task\n"
    "java.util.concurrent.CompletionException: java.lang.RuntimeException: chunk failed\n"
    "\tat java.base/java.util.concurrent.CompletableFuture.encodeThrowable(CompletableFuture.java:315)\n"
    "Caused by: java.lang.OutOfMemoryError: Java heap space\n"
    "\tat net.minecraft.world.level.chunk.PalettedContainer.<init>(PalettedContainer.java:82)\n"
    "\t... 14 more\n";
// The lines end in carriage return and line feed, and the adjacent literals join so that the
// exception class stands on the same line as "Exception in thread", as the classifier requires.
constexpr std::string_view kShaderFailure =
    "[12:01:44] [Render thread/INFO] [Iris/]: Using shaderpack: ComplementaryReimagined.zip\r\n"
    "Exception in thread \"Render thread\" net.irisshaders.iris.gl.shader.ShaderCompileException: "
    "gbuffers_terrain.fsh: 0(12) : error C1008: undefined variable\r\n"
    "\tat net.irisshaders.iris.gl.shader.ShaderCompiler.compile(ShaderCompiler.java:40)\r\n";
// An ordinary crash: no line starts with a deciding prefix, so the walk runs to the top and falls
// back to GameExited.
constexpr std::string_view kCrash =
    "[12:02:00] [Render thread/FATAL] [minecraft/Minecraft]: Unreported exception thrown!\n"
    "java.lang.NullPointerException: Cannot invoke \"Object.hashCode()\" because \"key\" is null\n"
    "\tat some.mod.Thing.tick(Thing.java:10)\n"
    "#@!@# Game crashed! Crash report saved to: #@!@# crash-reports/crash-2026-12-16.txt\n";
// The deciding line is indented by four spaces, so it is only found once leading white space has
// been dropped.
constexpr std::string_view kNoHeap =
    "Error occurred during initialization of VM\n"
    "    Could not reserve enough space for 16777216KB object heap\n";

// Each row pairs a log with its expected code. Several rows differ from a matching one in a single
// respect, such as the shader flag, text in front of the phrase or one more line of filler, so a
// failing row points at the rule that changed.
TEST(GameLogClassifier, SampleLogs) {
  struct Case {
    std::string name;
    std::string log;
    bool without_shaders;
    LaunchIssueCode code;
  };
  const std::string filler = std::string("[12:00:00] [Render thread/INFO] [minecraft/Minecraft]: tick\n");
  // Each copy adds exactly one line. With 178 copies, 180 lines are newer than the out-of-memory
  // line (178 + 2 stack lines), which makes it the 181st and out of reach.
  std::string oom_181st(kOutOfMemory);
  std::string oom_180th(kOutOfMemory);
  // The out-of-memory line is the 3rd line from the end of kOutOfMemory.
  for (int i = 0; i < 178; ++i) oom_181st += filler;
  // One copy fewer puts the line at 177 + 3 = 180, the last one the classifier still looks at.
  for (int i = 0; i < 177; ++i) oom_180th += filler;
  const Case cases[] = {
      {"clean exit", std::string(kCleanExit), false, LaunchIssueCode::GameExited},
      {"out of memory", std::string(kOutOfMemory), false, LaunchIssueCode::GameMemory},
      {"shader failure", std::string(kShaderFailure), false, LaunchIssueCode::GameShaderFailure},
      {"shader failure without shaders", std::string(kShaderFailure), true, LaunchIssueCode::GameExited},
      {"crash", std::string(kCrash), false, LaunchIssueCode::GameExited},
      {"no heap, indented", std::string(kNoHeap), false, LaunchIssueCode::GameMemory},
      {"no heap mid-line", "Error: Could not reserve enough space for 16777216KB object heap\n", false,
       LaunchIssueCode::GameExited},
      {"shader name on another line",
       "[Render thread/ERROR]: net.irisshaders.iris.gl.shader.ShaderCompileException: x\n", false,
       LaunchIssueCode::GameExited},
      {"newest decisive line wins", std::string(kShaderFailure) + std::string(kOutOfMemory), false,
       LaunchIssueCode::GameMemory},
      {"180th line from the end", oom_180th, false, LaunchIssueCode::GameMemory},
      {"181st line from the end", oom_181st, false, LaunchIssueCode::GameExited},
      {"log limit line", std::string(kOutOfMemory) + std::string(kLogLimitLine) + "\n", false,
       LaunchIssueCode::GameExited},
      {"no final line feed", "Caused by: java.lang.OutOfMemoryError: Metaspace", false, LaunchIssueCode::GameMemory},
      {"empty", "", false, LaunchIssueCode::GameExited},
  };
  for (const auto& c : cases) {
    // Comparing the names rather than the enum values makes a mismatch print as text; the row's
    // name tells which sample failed.
    EXPECT_EQ(code_name(classify_game_log(c.log, c.without_shaders)), code_name(c.code)) << c.name;
  }
}

// Gives each test a folder of its own with an instance called "alpha" in it. The log path is
// spelled out here instead of taken from kGameLogFile, so a change to that constant makes these
// tests fail.
class GameExitFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root_.created()); }
  fs::path instance() const { return root_.path() / "alpha"; }
  fs::path log() const { return instance() / "logs/launcher-process.log"; }
  FreshFolder root_;
};

TEST_F(GameExitFiles, ClassifiesTheCapturedLogAndRecordsTheIssue) {
  // 0xFF and 0xFE cannot occur in UTF-8. The broken line is the newest one, so the walk has to
  // pass over it before it reaches the out-of-memory line, now fourth from the end.
  write_bytes(log(), std::string(kOutOfMemory) + "\xFF\xFE broken bytes are replaced\n");
  const LaunchIssue memory = classify_game_exit(instance(), false, true);
  EXPECT_EQ(memory, launch_issue_of(LaunchIssueCode::GameMemory));
  EXPECT_EQ(read_launch_issue(instance()), memory);

  // The log that has just given GameMemory is still in place; only the completeness flag differs.
  EXPECT_EQ(classify_game_exit(instance(), false, false).code, LaunchIssueCode::GameExited)
      << "output drains that did not finish: the log is not read";
  // The new verdict has replaced the GameMemory record of the first call.
  EXPECT_EQ(read_launch_issue(instance())->code, LaunchIssueCode::GameExited);

  // A log over the window the classifier reads is not read at all.
  std::string big(kMaxClassifiedLog + 1 - kOutOfMemory.size(), '.');
  // The padding and the sample together come to one byte over the limit. Its first byte is a line
  // feed, which is the byte dropped for the second half of this check.
  big.replace(0, 1, "\n");
  write_bytes(log(), big + std::string(kOutOfMemory));
  ASSERT_EQ(fs::file_size(log()), kMaxClassifiedLog + 1);
  EXPECT_EQ(classify_game_exit(instance(), false, true).code, LaunchIssueCode::GameExited);
  // Emptying the file first makes its size that of the new text alone.
  fs::resize_file(log(), 0);
  // Without the first byte the file is exactly kMaxClassifiedLog long, so it is read, and the
  // sample at its end decides.
  write_bytes(log(), big.substr(1) + std::string(kOutOfMemory));
  EXPECT_EQ(classify_game_exit(instance(), false, true).code, LaunchIssueCode::GameMemory) << "exactly 5 MiB";

  fs::remove(log());
  // A missing log is no error for the caller; it gives the fallback code.
  EXPECT_EQ(classify_game_exit(instance(), false, true).code, LaunchIssueCode::GameExited);
}

TEST(GameExitRecords, ExitCodesReportsAndPayload) {
  EXPECT_EQ(game_exit_code({.code = 0}), 0);
  // Negative codes must come through with their sign and value unchanged.
  EXPECT_EQ(game_exit_code({.code = -1073741819}), -1073741819);
  // Without a code the signal counts: 128 + 9 = 137, and 128 + 11 = 139 on the next line.
  EXPECT_EQ(game_exit_code({.code = std::nullopt, .signal = SIGKILL}), 137);
  EXPECT_EQ(game_exit_code({.code = std::nullopt, .signal = SIGSEGV}), 139);

  EXPECT_EQ(game_exit_report_json({0, false, std::nullopt, true}),
            R"({"exitCode":0,"failed":false,"settingsCheckpointError":null,"settingsRestoredAfterExit":true})");
  EXPECT_EQ(game_exit_report_json({std::nullopt, true, std::string(kSettingsCheckpointFailedMessage), false}),
            R"({"exitCode":null,"failed":true,"settingsCheckpointError":")" +
                std::string(kSettingsCheckpointFailedMessage) + R"(","settingsRestoredAfterExit":false})");
  EXPECT_EQ(game_exited_payload_json(-1073741819, true, launch_issue_of(LaunchIssueCode::GameShaderFailure), "alpha"),
            R"({"exitCode":-1073741819,"failed":true,"issue":{"action":"without_shaders","code":"game_shader_failure",)"
            R"("stage":"game"},"serverId":"alpha"})");
  // Absent values appear as null and their keys stay, so a reader finds the same four keys in both
  // payloads.
  EXPECT_EQ(game_exited_payload_json(0, false, std::nullopt, std::nullopt),
            R"({"exitCode":0,"failed":false,"issue":null,"serverId":null})");

  EXPECT_EQ(server_id_of_instance("/data/instances/alpha-1"), "alpha-1");
  // Capital letters and, below, underscores make a folder name invalid as a server id; the result
  // is then nothing, not a corrected name.
  EXPECT_EQ(server_id_of_instance("/data/instances/Alpha"), std::nullopt);
  EXPECT_EQ(server_id_of_instance("/data/instances/a_b"), std::nullopt);
}

}  // namespace
}  // namespace halvenrod::core
