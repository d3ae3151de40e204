/*
 * Plays the start of a newly installed launcher on real files, with documents signed by a test key
 * and no server. The fixture lays down the state after a swap; the tests disturb one part of it,
 * run the confirmation and look at which receipts exist and whether the job is still pending. A
 * ready receipt means confirmed, a rolledBack result means given up, and neither means that
 * nothing was decided. A separate test feeds the last-result reader directly.
 */
#include "core/update_confirmation/update_confirmation.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/fixtures/fake_release_service.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/launcher_update/update_files.hpp"

namespace halvenrod::core {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

constexpr std::string_view kId = "3b241101-e2bb-4255-8caf-4136c566a962";

// A transaction whose new release (0.4.19) is the launcher file "halvenrod" in a fresh folder,
// laid down as the preparation and the helper's swap leave it. Signing needs no server.
class Confirmation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.created());
    fx::write_bytes(exe(), launcher_);
    // Expires in an hour, which keeps the default clock inside the valid time and lets a case step
    // past it.
    release_ = signer_.sign({.version = "0.4.19", .sequence = 20, .expires_at = now_ + 3600}, launcher_);
    fx::write_bytes(file(transaction_file(kId, "release.json")), release_);
    // The target matches the file name of exe() and the new version is the one acknowledge() runs
    // as; the job is found only if both agree.
    job_ = Job{std::string(kId), "halvenrod", 4242, "0.4.18", std::string(64, 'b'), "0.4.19"};
    fx::write_bytes(file(kPendingJobFile), write_job(job_));
  }

  fs::path exe() const { return folder_.path() / "halvenrod"; }
  fs::path file(std::string_view rel) const { return folder_.path() / rel; }
  // A nonzero at replaces the clock; 0 means now_, the moment the release's expiry was counted
  // from.
  CoreResult<void> acknowledge(std::uint64_t at = 0) {
    return acknowledge_launcher_update(signer_.trust(), exe(), "0.4.19", [this, at] { return at ? at : now_; });
  }

  fx::FreshFolder folder_;
  fx::FakeReleaseService signer_ = fx::FakeReleaseService::offline();
  const std::string launcher_ = fx::fake_launcher_bytes(8192, 'n');
  const std::uint64_t now_ = unix_now();
  std::string release_;
  Job job_;
};

TEST_F(Confirmation, TheNewLauncherWritesItsReadyReceipt) {
  ASSERT_TRUE(acknowledge());
  EXPECT_EQ(fx::read_bytes(file(transaction_file(kId, "ready.json"))),
            R"({"id":"3b241101-e2bb-4255-8caf-4136c566a962","version":"0.4.19","status":"ready"})");
  // Confirming is the helper's to record: the transaction stays pending.
  EXPECT_EQ(fx::read_bytes(file(kPendingJobFile)), write_job(job_));
  EXPECT_FALSE(fs::exists(file(transaction_file(kId, "result.json"))));
}

TEST_F(Confirmation, NothingToConfirmUnlessTheTransactionNamesThisLauncher) {
  struct Case {
    const char* name;
    std::optional<std::string> pending;  // nullopt: no pending.json at all
  };
  // One field differs in each copy, so either mismatch alone has to be enough to pass the job
  // over.
  Job other_version = job_;
  other_version.new_version = "0.4.20";
  Job other_name = job_;
  other_name.target = "halvenrod-old";
  const Case cases[] = {{"nothing pending", std::nullopt},
                        {"another version", write_job(other_version)},
                        {"another executable", write_job(other_name)}};
  for (const auto& c : cases) {
    fs::remove(file(kPendingJobFile));
    if (c.pending) fx::write_bytes(file(kPendingJobFile), *c.pending);
    // Even a launcher file that is not the signed one is fine: nothing asks about it.
    fx::write_bytes(exe(), "something else");
    // Success without a receipt means the job was passed over: had the hash check been reached,
    // the changed bytes would have given an error.
    ASSERT_TRUE(acknowledge()) << c.name;
    EXPECT_FALSE(fs::exists(file(transaction_file(kId, "ready.json")))) << c.name;
    EXPECT_FALSE(fs::exists(file(transaction_file(kId, "result.json")))) << c.name;
  }
}

TEST_F(Confirmation, RefusalsLeaveTheHelperInCharge) {
  // The refusals come at different points: changed bytes fail at the hash, a bad id after the job
  // is parsed, a lone brace in the parse itself. The last two end before the launcher file is
  // hashed, so leaving it changed doesn't matter.
  fx::write_bytes(exe(), fx::fake_launcher_bytes(8192, 'x'));
  auto changed = acknowledge();
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().is_invalid(kRunningNotSignedMessage)) << changed.error().message;

  Job bad_id = job_;
  bad_id.id = "not-a-uuid";
  fx::write_bytes(file(kPendingJobFile), write_job(bad_id));
  auto bad = acknowledge();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_invalid(kBadUpdateStateMessage)) << bad.error().message;

  fx::write_bytes(file(kPendingJobFile), "{");
  auto broken = acknowledge();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, CoreErrorKind::Json);

  EXPECT_FALSE(fs::exists(file(transaction_file(kId, "ready.json"))));
  EXPECT_FALSE(fs::exists(file(transaction_file(kId, "result.json"))));
  auto no_folder = acknowledge_launcher_update(signer_.trust(), "halvenrod", "0.4.19");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().is_invalid(kNoInstallFolderMessage));
}

// The helper died after the swap; once the release can no longer be verified the launcher
// must still become usable, keeping the file that runs.
TEST_F(Confirmation, AnAbandonedTransactionWhoseReleaseNoLongerVerifiesIsGivenUp) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint64_t at;
  };
  // The release runs out at now_ + 3600, so a clock at now_ + 7200 is an hour late. In the second
  // case 0.4.20 at sequence 21 becomes the highest, which puts this 0.4.19 at 20 behind it. The
  // third never reaches verification.
  const Case cases[] = {
      {"release expired", [] {}, now_ + 7200},
      {"a later release was accepted",
       [this] {
         fx::write_bytes(file(kHighestReleaseFile),
                         signer_.sign({.version = "0.4.20", .sequence = 21}, fx::fake_launcher_bytes(4096)));
       },
       0},
      {"release document lost", [this] { fs::remove(file(transaction_file(kId, "release.json"))); }, 0},
  };
  for (const auto& c : cases) {
    // Puts back the release document and pending job that the previous case removed. It doesn't
    // touch the highest document or result.json, so those are deleted by hand; otherwise one
    // case's result could pass for the next one's.
    SetUp();
    fs::remove(file(kHighestReleaseFile));
    fs::remove(file(transaction_file(kId, "result.json")));
    c.arrange();
    auto done = acknowledge(c.at);
    ASSERT_TRUE(done) << c.name << ": " << done.error().message;
    EXPECT_EQ(fx::read_bytes(file(transaction_file(kId, "result.json"))),
              R"({"id":"3b241101-e2bb-4255-8caf-4136c566a962","version":"0.4.18","status":"rolledBack"})")
        << c.name;
    EXPECT_FALSE(fs::exists(file(kPendingJobFile))) << c.name;
    EXPECT_FALSE(fs::exists(file(transaction_file(kId, "ready.json")))) << c.name;
    EXPECT_EQ(fx::read_bytes(exe()), launcher_) << c.name;
    // The next start has nothing left to confirm, and the snapshot shows no rollback notice.
    EXPECT_TRUE(acknowledge(c.at)) << c.name;
    auto notice = read_update_result(folder_.path(), "0.4.19");
    ASSERT_TRUE(notice);
    // The recorded result names 0.4.18 and lies with the transaction, not in the last-result file,
    // so 0.4.19 has nothing to report.
    EXPECT_FALSE(*notice) << c.name;
  }
}

TEST(UpdateResult, OnlyARollbackToTheRunningVersionIsReported) {
  fx::FreshFolder folder;
  const fs::path last = folder.path() / kLastResultFile;
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool notice;
  };
  // A notice needs both the rolledBack status and version 0.4.19. Member order and unknown members
  // make no difference, and broken JSON counts as no notice, not as an error.
  const Case cases[] = {
      {"no result yet", std::nullopt, false},
      {"rolled back to this version", R"({"id":"x","version":"0.4.19","status":"rolledBack"})", true},
      {"unknown members skipped", R"({"status":"rolledBack","extra":1,"version":"0.4.19","id":"x"})", true},
      {"confirmed", R"({"id":"x","version":"0.4.19","status":"confirmed"})", false},
      {"another version", R"({"id":"x","version":"0.4.18","status":"rolledBack"})", false},
      {"broken", R"({"id":"x","version":"0.4.19","status":)", false},
  };
  for (const auto& c : cases) {
    fs::remove(last);
    if (c.content) fx::write_bytes(last, *c.content);
    auto r = read_update_result(folder.path(), "0.4.19");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->has_value(), c.notice) << c.name;
    if (c.notice) {
      EXPECT_EQ(**r, kRollbackNotice);
    }
  }
  fs::remove(last);
  // A directory under the file's name can't be read as a file, and that has to come back as an I/O
  // error, not as a missing result. The last case's file is removed first to free the name.
  fs::create_directories(last);
  auto unreadable = read_update_result(folder.path(), "0.4.19");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, CoreErrorKind::Io);
}

}  // namespace
}  // namespace halvenrod::core
