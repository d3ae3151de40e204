/*
 * Runs the console update end to end against a test release service, with a shell script in the
 * launcher's place. Because the helper is a copy of that launcher, starting it appends its
 * arguments to a file the test can read. The tests follow the run as far as it gets: a newer
 * release leaves a transaction and a started helper, the same version ends after the check, and a
 * held lock, a failed server or a path without a folder stops it.
 */
#include "core/update_cli/update_cli.hpp"

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fixtures/fake_release_service.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/fixtures/release_service_test.hpp"
#include "core/fixtures/update_processes.hpp"
#include "core/update_transaction/transaction.hpp"

namespace halvenrod::core {
namespace {

using fixtures::read_bytes;
using fixtures::write_bytes;

// A launcher folder whose "launcher" is a script recording how it was started, beside the
// release service of the test.
class UpdateCli : public fixtures::ReleaseServiceTest {
 protected:
  // Members are initialised in declaration order, and each path is built from a member declared
  // earlier.
  fixtures::FreshFolder dir{"halv-update-cli"};
  std::filesystem::path folder = dir.path() / "launcher";
  std::filesystem::path launcher = folder / "halvenrod";
  std::filesystem::path started = dir.path() / "started";

  void SetUp() override {
    ReleaseServiceTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(dir.created());
    write_bytes(launcher, fmt::format("#!/bin/sh\necho \"$@\" >> '{}'\n", started.string()));
    std::filesystem::permissions(launcher, std::filesystem::perms(0755));
  }

  bool exists(std::string_view rel) const { return std::filesystem::exists(folder / rel); }
  bool has_transaction() const {
    if (!exists(".launcher-updates")) return false;
    // Looks for a directory, since highest.json is a plain file here and doesn't mean that a
    // transaction was prepared.
    for (const auto& entry : std::filesystem::directory_iterator(folder / ".launcher-updates")) {
      if (entry.is_directory()) return true;
    }
    return false;
  }
};

TEST_F(UpdateCli, ANewerReleaseIsPreparedAndHandedToTheHelper) {
  const std::string text = service_->publish({.version = "0.5.0"}, fixtures::fake_launcher_bytes(8192));
  auto ok = run_update_cli(service_->trust(), launcher, "0.4.19");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(read_bytes(folder / ".launcher-updates/highest.json"), text);
  auto job = read_job(read_bytes(folder / ".launcher-updates/pending.json"));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->new_version, "0.5.0");
  EXPECT_TRUE(exists(".launcher-updates/" + job->id + "/candidate.exe"));
  EXPECT_NE(read_bytes(folder / "HALVENROD-Recover.sh").find(job->id), std::string::npos);
  // The helper copy (here the stand-in script) was started with the apply switch.
  fixtures::eventually([&] { return read_bytes(started) == "--apply-launcher-update\n"; });
  // The wait's result isn't used, so this comparison is what fails the test if the script never
  // ran.
  EXPECT_EQ(read_bytes(started), "--apply-launcher-update\n");
}

TEST_F(UpdateCli, NothingIsDownloadedOrPreparedWithoutANewerRelease) {
  const std::string text = service_->publish({.version = "0.4.19", .sequence = 20}, fixtures::fake_launcher_bytes(8192));
  ASSERT_TRUE(run_update_cli(service_->trust(), launcher, "0.4.19"));
  EXPECT_EQ(read_bytes(folder / ".launcher-updates/highest.json"), text);
  EXPECT_EQ(service_->server().requests().size(), 1u);  // the release document alone
  EXPECT_FALSE(has_transaction());
}

TEST_F(UpdateCli, ALauncherWindowOrAFailedNetworkStopsTheRun) {
  service_->publish({.version = "0.5.0"}, fixtures::fake_launcher_bytes(8192));
  {
    // Holding the lock plays the open window; the block releases it before the next run, which
    // would otherwise be refused as busy.
    auto window = lock_installation(folder);
    ASSERT_TRUE(window);
    auto busy = run_update_cli(service_->trust(), launcher, "0.4.19");
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().is_invalid("Лаунчер уже открыт. Переключись в его окно"));
    EXPECT_TRUE(service_->server().requests().empty());
  }
  service_->server().on("GET", "/launcher/latest.json", testsupport::Reply::text(503, "down"));
  auto offline = run_update_cli(service_->trust(), launcher, "0.4.19");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind, CoreErrorKind::Network);
  EXPECT_FALSE(has_transaction());
  EXPECT_FALSE(exists("HALVENROD-Recover.sh"));

  // A bare file name has no parent path, so the run ends before it reaches the lock or the
  // network.
  auto nowhere = run_update_cli(service_->trust(), "halvenrod", "0.4.19");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().is_invalid("Missing installation"));
}

}  // namespace
}  // namespace halvenrod::core
