// Two real builds of the launcher, the same objects linked with two version numbers: the old
// one is copied into a fresh launcher folder, a transaction to the new one is prepared, and
// the old build's helper copy runs it as a process of its own. Everything is checked from
// outside: the launcher file, the receipts, the pending marker, the recovery script.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/digest/sha256.hpp"
#include "core/fixtures/fake_release_service.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/fixtures/test_signer.hpp"
#include "core/fixtures/update_processes.hpp"
#include "core/launcher_update/release.hpp"
#include "core/update_transaction/transaction.hpp"
#include "platform/process.hpp"

namespace halvenrod::core {
namespace {

using namespace std::chrono_literals;
using fixtures::ended_pid;
using fixtures::eventually;
using fixtures::kill_processes_of;
using fixtures::write_bytes;

// The whole file in one read: the builds are large, and a byte-wise stream read of them is
// slow in an unoptimised sanitizer build.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in ? bytes : std::string();
}

constexpr std::string_view kNewVersion = HALV_NEW_LAUNCHER_VERSION;

// Two real builds start, swap and stop here: waits are longer than elsewhere.
constexpr auto kProcessWait = 120s;

platform::Command command(std::filesystem::path program, std::vector<std::string> args = {}) {
  platform::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

// Ends the launchers still running from the folder and waits until they are gone, so that
// none holds the installation lock when the next helper starts.
void end_launchers(const std::filesystem::path& exe) {
  kill_processes_of(exe);
  EXPECT_TRUE(eventually([&] { return fixtures::processes_of(exe).empty(); }, kProcessWait));
}

class LauncherUpdate : public ::testing::Test {
 protected:
  fixtures::FreshFolder dir{"halv-launcher-update"};
  // Signs and names the new build's release; nothing is served.
  fixtures::FakeReleaseService releases = fixtures::FakeReleaseService::offline();
  std::filesystem::path folder = dir.path() / "launcher";
  std::filesystem::path launcher = folder / "halvenrod";
  std::string old_bytes = read_bytes(HALV_OLD_LAUNCHER);
  std::string new_bytes = read_bytes(HALV_NEW_LAUNCHER);
  std::string id;

  void SetUp() override {
    ASSERT_TRUE(dir.created());
    ASSERT_FALSE(old_bytes.empty());
    ASSERT_FALSE(new_bytes.empty());
    ASSERT_NE(old_bytes, new_bytes);
    const auto trust_file = dir.path() / "updater-trust.json";
    write_bytes(trust_file, releases.trust_text());
    // Every launcher and helper these tests start reads this trust and their settings from here.
    ::setenv("HALVENROD_TEST_UPDATER_TRUST", trust_file.c_str(), 1);
    ::setenv("HALVENROD_TEST_CONFIRMATION_WAIT_MS", "90000", 1);
    ::unsetenv("HALV_TEST_CRASH_AT");
    // A launcher ended inside GTK's start-up keeps what GTK allocated: not ours to report.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0").c_str(), 1);
    install_old_launcher();
  }
  void TearDown() override {
    ::unsetenv("HALV_TEST_CRASH_AT");
    end_launchers(launcher);
  }

  void install_old_launcher() {
    write_bytes(launcher, old_bytes);
    std::filesystem::permissions(launcher, std::filesystem::perms(0755));
  }

  UpdaterTrust trust() const {
    auto t = read_updater_trust(read_bytes(std::getenv("HALVENROD_TEST_UPDATER_TRUST")));
    EXPECT_TRUE(t);
    return *t;
  }

  std::string release_text() const {
    return releases.sign({.version = std::string(kNewVersion), .sequence = 21, .notes = ""}, new_bytes);
  }

  // The transaction as the old launcher lays it down, handed over by a launcher that has ended.
  std::filesystem::path prepare() {
    auto helper = prepare_update_transaction(trust(), launcher, "0.4.19", release_text(), new_bytes);
    EXPECT_TRUE(helper) << helper.error().message;
    id = helper->parent_path().filename().string();
    auto job = read_job(file(tx("job.json")));
    EXPECT_TRUE(job);
    job->parent_pid = ended_pid();
    write_bytes(folder / tx("job.json"), write_job(*job));
    write_bytes(folder / ".launcher-updates/pending.json", write_job(*job));
    return *helper;
  }

  // Starts the helper copy the way the launcher does and waits for its end.
  platform::ExitStatus run_helper(const std::filesystem::path& helper) {
    auto child = start_update_helper(helper);
    EXPECT_TRUE(child) << child.error().message;
    auto status = child->wait_for(std::chrono::minutes(4));
    EXPECT_TRUE(status && *status) << "the helper did not end";
    return status && *status ? **status : platform::ExitStatus{};
  }

  std::string tx(std::string_view name) const { return ".launcher-updates/" + id + "/" + std::string(name); }
  std::string file(std::string_view rel) const { return read_bytes(folder / rel); }
  bool exists(std::string_view rel) const { return std::filesystem::exists(folder / rel); }
  std::string rolled_back() const { return R"({"id":")" + id + R"(","version":"0.4.19","status":"rolledBack"})"; }
};

// Without a display the new build ends at once: the helper sees it end, puts the old build
// back byte for byte and starts it again.
TEST_F(LauncherUpdate, ANewBuildThatEndsAtOnceIsRolledBack) {
  const auto helper = prepare();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const auto status = run_helper(helper);
  EXPECT_TRUE(status.success()) << "exit " << status.code.value_or(-1) << " signal " << status.signal;
  EXPECT_TRUE(file("halvenrod") == old_bytes) << "the old launcher is not back byte for byte";
  EXPECT_EQ(std::filesystem::status(launcher).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  EXPECT_EQ(file(tx("result.json")), rolled_back());
  EXPECT_EQ(file(".launcher-updates/last-result.json"), rolled_back());
  EXPECT_FALSE(exists(".launcher-updates/pending.json"));
  EXPECT_TRUE(exists(tx("helper.exe")));
}

// Another launcher folder holding the same files, hard-linked: every write of the transaction
// makes a new file and renames it, so the copies never change each other.
void clone_with_links(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
    const auto target = to / std::filesystem::relative(entry.path(), from);
    if (entry.is_directory()) {
      std::filesystem::create_directories(target);
    } else {
      std::filesystem::create_hard_link(entry.path(), target);
    }
  }
}

// The helper killed at each step of the swap and of the rollback; afterwards the folder holds
// one launcher that starts, and the recovery script brings the old one back from there.
TEST_F(LauncherUpdate, AHelperKilledAtAnyStepLeavesOneWorkingLauncher) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  prepare();
  const auto prepared = folder;
  // One step for each state the disk can be left in.
  const char* steps[] = {
      "helper-locked",          "helper-swapped",          "helper-started",
      "restore-backup-written", "restore-backup-in-place", "helper-rolled-back-result",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    folder = dir.path() / step;
    launcher = folder / "halvenrod";
    clone_with_links(prepared, folder);
    ::setenv("HALV_TEST_CRASH_AT", step, 1);
    const auto killed = run_helper(folder / tx("helper.exe"));
    ::unsetenv("HALV_TEST_CRASH_AT");
    EXPECT_EQ(killed.signal, SIGKILL) << "exit " << killed.code.value_or(-1);

    // One launcher, whole: the old build or the new one, runnable.
    const std::string now = file("halvenrod");
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "the launcher file is neither build";
    EXPECT_EQ(std::filesystem::status(launcher).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    end_launchers(launcher);
    auto start = platform::run_and_capture(command(launcher), 120s);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status.code, 101) << start->std_err;  // a launcher that got as far as its window
    EXPECT_NE(start->std_err.find("Unable to start HALVENROD"), std::string::npos) << start->std_err;

    // The recovery script undoes whatever the helper left.
    auto recover = platform::run_and_capture(command("/bin/sh", {(folder / "HALVENROD-Recover.sh").string()}), 120s);
    ASSERT_TRUE(recover);
    EXPECT_TRUE(recover->status.success()) << "exit " << recover->status.code.value_or(-1);
    EXPECT_TRUE(file("halvenrod") == old_bytes);
    EXPECT_EQ(file(".launcher-updates/last-result.json"), rolled_back());
    EXPECT_FALSE(exists(".launcher-updates/pending.json"));
    end_launchers(launcher);
  }
}

// In a window (under Xvfb, started by the window test), where the new build's page can confirm
// its start the way a player's launcher does.
class LauncherUpdateInAWindow : public LauncherUpdate {
 protected:
  void SetUp() override {
    if (std::getenv("HALVENROD_UPDATE_WINDOW_TEST") == nullptr || std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs the window test's display";
    }
    LauncherUpdate::SetUp();
    ::setenv("HALVENROD_TEST_CONFIG", HALV_SOURCE_DIR "/app/tests/window-config.json", 1);
    ::setenv("HALVENROD_TEST_GAME_SERVER", "127.0.0.1", 1);
    ::setenv("HALVENROD_TEST_REPORT", (dir.path() / "report.json").c_str(), 1);
  }

  // The one transaction folder of the launcher folder.
  std::string only_transaction() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder / ".launcher-updates")) {
      if (entry.is_directory()) return entry.path().filename().string();
    }
    return {};
  }
};

// The whole road: the console mode finds the newer release on the release service, downloads
// it, prepares the transaction and hands over; the helper swaps the launcher, the new build
// confirms from its page, and the transaction ends confirmed.
TEST_F(LauncherUpdateInAWindow, TheConsoleModeUpdatesToANewBuildThatConfirms) {
  auto service = fixtures::FakeReleaseService::start("files.halvenrod.test");
  ASSERT_TRUE(service) << service.error();
  const auto trust_file = dir.path() / "service-trust.json";
  write_bytes(trust_file, service->trust_text());
  ::setenv("HALVENROD_TEST_UPDATER_TRUST", trust_file.c_str(), 1);
  const std::string document =
      service->publish({.version = std::string(kNewVersion), .sequence = 21, .notes = ""}, new_bytes);

  auto cli = platform::run_and_capture(command(launcher, {"--update-launcher-cli"}), 240s);
  ASSERT_TRUE(cli);
  ASSERT_TRUE(cli->status.success()) << "exit " << cli->status.code.value_or(-1) << ": " << cli->std_err;
  EXPECT_EQ(file(".launcher-updates/highest.json"), document);
  id = only_transaction();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(file("HALVENROD-Recover.sh"), "#!/bin/sh\n# HALVENROD launcher recovery v1\nexec \"$(dirname -- \"$0\")/"
                                              ".launcher-updates/" + id + "/helper.exe\" --restore-launcher-update\n");

  ASSERT_TRUE(eventually([&] { return exists(tx("result.json")); }, 240s)) << "the helper recorded no result";
  EXPECT_EQ(file(tx("result.json")), R"({"id":")" + id + R"(","version":")" + std::string(kNewVersion) +
                                         R"(","status":"confirmed"})");
  EXPECT_EQ(file(tx("ready.json")), R"({"id":")" + id + R"(","version":")" + std::string(kNewVersion) +
                                        R"(","status":"ready"})");
  EXPECT_TRUE(file("halvenrod") == new_bytes) << "the new build is not in place";
  EXPECT_TRUE(eventually([&] { return !exists(".launcher-updates/pending.json"); }, kProcessWait));
  EXPECT_FALSE(exists(tx("candidate.exe")));
  EXPECT_FALSE(exists(".launcher-updates/last-result.json"));
  // The confirmed launcher keeps running.
  EXPECT_TRUE(eventually([&] { return read_bytes(dir.path() / "report.json").find(R"("acknowledge":{"ok":null})") != std::string::npos; },
                         kProcessWait))
      << read_bytes(dir.path() / "report.json");
}

// A new build that does not confirm in time is ended, the old build is written back and
// started, and its page learns of the rollback in "bootstrap".
TEST_F(LauncherUpdateInAWindow, ANewBuildThatDoesNotConfirmInTimeIsRolledBackAndThePlayerIsTold) {
  const auto helper = prepare();
  ::setenv("HALVENROD_TEST_CONFIRMATION_WAIT_MS", "1", 1);
  const auto status = run_helper(helper);
  EXPECT_TRUE(status.success()) << "exit " << status.code.value_or(-1) << " signal " << status.signal;
  EXPECT_TRUE(file("halvenrod") == old_bytes) << "the old launcher is not back byte for byte";
  EXPECT_EQ(file(tx("result.json")), rolled_back());
  EXPECT_EQ(file(".launcher-updates/last-result.json"), rolled_back());
  EXPECT_FALSE(exists(".launcher-updates/pending.json"));
  const std::string sentence =
      "Новая версия не запустилась. Восстановлен предыдущий лаунчер; твои миры и настройки сохранены.";
  EXPECT_TRUE(eventually([&] {
    const std::string report = read_bytes(dir.path() / "report.json");
    return report.find(R"("version":"0.4.19")") != std::string::npos &&
           report.find(R"("updateRecovery":")" + sentence + "\"") != std::string::npos;
  }, kProcessWait)) << read_bytes(dir.path() / "report.json");
}

// The new build's page confirms its start: the new build writes its "ready" receipt, the helper
// records the update as confirmed and the new build stays installed and running.
TEST_F(LauncherUpdateInAWindow, ANewBuildThatConfirmsItsStartStaysInstalled) {
  const auto helper = prepare();
  const auto status = run_helper(helper);
  EXPECT_TRUE(status.success()) << "exit " << status.code.value_or(-1) << " signal " << status.signal;
  EXPECT_TRUE(file("halvenrod") == new_bytes) << "the new launcher is not in place";
  EXPECT_EQ(file(tx("ready.json")), R"({"id":")" + id + R"(","version":")" + std::string(kNewVersion) +
                                        R"(","status":"ready"})");
  EXPECT_EQ(file(tx("result.json")), R"({"id":")" + id + R"(","version":")" + std::string(kNewVersion) +
                                         R"(","status":"confirmed"})");
  EXPECT_FALSE(exists(".launcher-updates/pending.json"));
  EXPECT_FALSE(exists(".launcher-updates/last-result.json"));
}

}  // namespace
}  // namespace halvenrod::core
