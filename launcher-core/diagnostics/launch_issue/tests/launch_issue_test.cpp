/*
 * Pins down the code tables, the accepted record grammar, the file handling and the support
 * snapshot. The expected names, stages and actions are spelled out as literals, so an accidental
 * edit of the production tables shows up as a failure. The file tests work on real files and links
 * in a fresh folder, and drive write, read and clear through the public functions.
 */
#include "core/launch_issue/launch_issue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/fixtures/fresh_folder.hpp"

namespace halvenrod::core {
namespace {

namespace fs = std::filesystem;
using fixtures::FreshFolder;
using fixtures::read_bytes;
using fixtures::write_bytes;

// Rows must stand in enum order, because the loop casts the row index to the code.
TEST(LaunchIssueTables, EveryCodeHasItsStageAndActionAndRoundTripsByName) {
  struct Row {
    std::string_view name;
    std::string_view stage;
    std::string_view action;
  };
  const Row rows[] = {
      {"catalog_unavailable", "catalog", "offline"},       {"account_required", "account", "sign_in"},
      {"session_expired", "account", "sign_in"},           {"account_unavailable", "account", "retry"},
      {"pack_unavailable", "catalog", "retry"},            {"manifest_failed", "manifest", "retry"},
      {"pack_download_failed", "installation", "retry"},   {"pack_disk_full", "installation", "free_space"},
      {"pack_access_denied", "installation", "report"},    {"pack_repair_needed", "installation", "repair"},
      {"offline_files_incomplete", "installation", "repair"}, {"runtime_preparation_failed", "runtime", "repair"},
      {"runtime_network_failed", "runtime", "retry"},      {"runtime_disk_full", "runtime", "free_space"},
      {"runtime_access_denied", "runtime", "report"},      {"runtime_memory", "runtime", "settings"},
      {"memory_unavailable", "memory", "settings"},        {"shader_probe_failed", "game", "report"},
      {"game_start_failed", "game", "report"},             {"game_memory", "game", "settings"},
      {"game_shader_failure", "game", "without_shaders"},  {"game_exited", "game", "report"},
  };
  // Fatal on purpose: with a different number of rows the cast below could produce a value outside
  // the enum, or leave codes untested.
  ASSERT_EQ(std::size(rows), kLaunchIssueCodeCount);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto code = static_cast<LaunchIssueCode>(i);
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(code_name(code), rows[i].name);
    EXPECT_EQ(code_from_name(rows[i].name), code);
    const LaunchIssue issue = launch_issue_of(code);
    EXPECT_EQ(stage_name(issue.stage), rows[i].stage);
    EXPECT_EQ(action_name(issue.action), rows[i].action);
    EXPECT_EQ(parse_launch_issue_record(launch_issue_record(code)), code);
  }
  // The name has 11 characters and the quotes add 2.
  EXPECT_EQ(launch_issue_record(LaunchIssueCode::GameExited).size(), 13u);
  EXPECT_EQ(launch_issue_json(launch_issue_of(LaunchIssueCode::PackDiskFull)),
            R"({"stage":"installation","code":"pack_disk_full","action":"free_space"})");
}

TEST(LaunchIssueRecord, AcceptsOnlyTheTwoStoredShapes) {
  struct Case {
    std::string_view text;
    std::optional<LaunchIssueCode> code;
  };
  const Case cases[] = {
      {R"("runtime_disk_full")", LaunchIssueCode::RuntimeDiskFull},
      {" \r\n\t\"game_exited\"\n", LaunchIssueCode::GameExited},
      {R"("game_\u0065xited")", LaunchIssueCode::GameExited},
      {"{ \"game_memory\" \n:\r\n null\t}\n", LaunchIssueCode::GameMemory},
      {R"({"game_memory":1})", std::nullopt},
      {R"({"game_memory":null,"game_exited":null})", std::nullopt},
      {R"({"game_memory":null)", std::nullopt},
      {R"("no_such_code")", std::nullopt},
      {"game_exited", std::nullopt},
      {R"("Game_Exited")", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"("game_exited" x)", std::nullopt},
      {R"("game_exited""game_exited")", std::nullopt},
      {R"("game_exited)", std::nullopt},
      {"\"game\x01exited\"", std::nullopt},
      {R"(["game_exited"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_launch_issue_record(c.text), c.code);
  }
}

// Each test gets its own root. The instance path below it is not created by the fixture, so tests
// can start from a missing folder.
class LaunchIssueFiles : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a usable root.
  void SetUp() override { ASSERT_TRUE(root_.created()); }
  fs::path instance() const { return root_.path() / "instances" / "alpha"; }
  fs::path record_file() const { return instance() / "logs" / "last-launch-issue.json"; }
  FreshFolder root_;
};

TEST_F(LaunchIssueFiles, RecordCreatesTheFolderAndReadsBackWithTheTables) {
  // Read and clear both run before anything has been written, to show that neither brings the
  // folder into being.
  EXPECT_EQ(read_launch_issue(instance()), std::nullopt);
  EXPECT_FALSE(fs::exists(instance())) << "reading must not create the instance folder";
  EXPECT_TRUE(clear_launch_issue(instance()).has_value());
  EXPECT_FALSE(fs::exists(instance()));

  record_launch_issue(instance(), LaunchIssueCode::PackUnavailable);
  // Compares the raw bytes: just the quoted name, with no stage or action, which the read below
  // must then supply from the tables.
  EXPECT_EQ(read_bytes(record_file()), "\"pack_unavailable\"");
  const auto issue = read_launch_issue(instance());
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->stage, LaunchIssueStage::Catalog);
  EXPECT_EQ(issue->action, LaunchIssueAction::Retry);

  // A second record replaces the first one; nothing is appended.
  record_launch_issue(instance(), LaunchIssueCode::RuntimeMemory);
  EXPECT_EQ(read_launch_issue(instance())->code, LaunchIssueCode::RuntimeMemory);

  ASSERT_TRUE(clear_launch_issue(instance()).has_value());
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_EQ(read_launch_issue(instance()), std::nullopt);
  EXPECT_TRUE(clear_launch_issue(instance()).has_value()) << "clearing twice is fine";
}

TEST_F(LaunchIssueFiles, OversizedLinkedOrFolderRecordsReadAsNoIssue) {
  // 256 bytes is the most a record may have, white space included.
  const std::string good = "\"game_exited\"";
  // The record is 13 bytes, so 243 spaces bring it to exactly 256, still accepted. The next write
  // pads with 244 spaces to 257, one over the limit, and the otherwise valid record is ignored.
  write_bytes(record_file(), good + std::string(256 - good.size(), ' '));
  EXPECT_TRUE(read_launch_issue(instance()).has_value());
  write_bytes(record_file(), good + std::string(257 - good.size(), ' '));
  EXPECT_EQ(read_launch_issue(instance()), std::nullopt);

  fs::remove(record_file());
  write_bytes(root_.path() / "elsewhere.json", good);
  // The link's target holds a valid record, so only the link itself can be the reason for the
  // empty result.
  fs::create_symlink(root_.path() / "elsewhere.json", record_file());
  EXPECT_EQ(read_launch_issue(instance()), std::nullopt);
  fs::remove(record_file());

  // A directory now sits at the record's own path. It is empty, so the plain remove below can take
  // it away.
  fs::create_directories(record_file());
  EXPECT_EQ(read_launch_issue(instance()), std::nullopt);
  fs::remove(record_file());

  // An instance folder that is itself a link is no issue, and a record is not written through it.
  write_bytes(root_.path() / "real" / "logs" / "last-launch-issue.json", good);
  fs::create_symlink(root_.path() / "real", root_.path() / "instances" / "beta");
  // The folder behind the link holds a readable record, which shows that the instance path itself
  // is not followed.
  EXPECT_EQ(read_launch_issue(root_.path() / "instances" / "beta"), std::nullopt);
  // The call returns nothing, so the unchanged bytes behind the link are the only evidence that
  // the write was dropped.
  record_launch_issue(root_.path() / "instances" / "beta", LaunchIssueCode::GameMemory);
  EXPECT_EQ(read_bytes(root_.path() / "real" / "logs" / "last-launch-issue.json"), good);
}

// Comparing whole strings also fixes the member order and shows that null is written bare, not as
// a quoted word.
TEST(SupportSnapshot, NamesTheIssueOrNulls) {
  EXPECT_EQ(support_snapshot_json("0.4.19", std::nullopt), R"({"launcherVersion":"0.4.19","stage":null,"code":null})");
  EXPECT_EQ(support_snapshot_json("0.4.19", launch_issue_of(LaunchIssueCode::GameShaderFailure)),
            R"({"launcherVersion":"0.4.19","stage":"game","code":"game_shader_failure"})");
}

}  // namespace
}  // namespace halvenrod::core
