/*
 * Runs the launcher update helper against real files and processes in a test installation. The
 * checks go from small to large: reading the helper's path, waiting for the old launcher to end,
 * checking the backup, then the whole restore and apply steps. The fixtures build on each other:
 * RestoreTest prepares a transaction and keeps its id and helper path, and ApplyTest prepares a
 * new one around a real program and shortens the waits. Results are read from the launcher file,
 * the JSON files under .launcher-updates and the count of old launcher starts, which needs polling
 * because started programs run on their own.
 */
#include "core/update_transaction/update_helper.hpp"

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_lock.hpp"
#include "core/fixtures/update_processes.hpp"
#include "platform/process.hpp"
#include "transaction_fixture.hpp"

namespace halvenrod::core {
namespace {

using namespace std::chrono_literals;
using fixtures::read_bytes;
using fixtures::write_bytes;
using testing::elf_image;
using fixtures::ended_pid;
using fixtures::eventually;
using fixtures::kill_processes_of;
using testing::file_mode;
using testing::TransactionTest;

// A well-formed UUID, since the folder name between .launcher-updates and the helper has to be
// one; the "not-a-uuid" row below is refused.
constexpr const char* kId = "f81d4fae-7dec-11d0-a765-00a0c91e6bf6";

// The folder and file names are matched with their case, so "Helper.exe" and ".Launcher-Updates"
// are refused. An installation in the root folder is accepted, but a relative path that starts at
// .launcher-updates is not, because nothing above it names the installation.
TEST(HelperLocation, TheTransactionComesFromWhereTheHelperLies) {
  struct Case {
    std::string path;
    const char* sentence;  // nullptr: a helper
  } cases[] = {
      {std::string("/opt/halv/.launcher-updates/") + kId + "/helper.exe", nullptr},
      {std::string("/.launcher-updates/") + kId + "/helper.exe", nullptr},
      {std::string("/opt/halv/.launcher-updates/") + kId + "/Helper.exe", "Обновление запущено вне своей папки"},
      {std::string("/opt/halv/.Launcher-Updates/") + kId + "/helper.exe", "Обновление запущено вне своей папки"},
      {"/opt/halv/.launcher-updates/not-a-uuid/helper.exe", "Обновление запущено вне своей папки"},
      {"/opt/halv/helper.exe", "Обновление запущено вне своей папки"},
      {"/opt/halv/.launcher-updates/\xff\xfe/helper.exe", "Неверный helper"},
      {"helper.exe", "Неверный helper"},
      {std::string(".launcher-updates/") + kId + "/helper.exe", "Нет папки установки"},
  };
  for (const auto& c : cases) {
    auto where = parse_helper_path(c.path);
    // Both functions must agree on each path: a path counts as a helper exactly when it can be
    // parsed.
    EXPECT_EQ(is_update_helper(c.path), c.sentence == nullptr) << c.path;
    if (c.sentence == nullptr) {
      ASSERT_TRUE(where) << c.path;
      EXPECT_EQ(where->id, kId);
    } else {
      ASSERT_FALSE(where) << c.path;
      EXPECT_TRUE(where.error().is_invalid(c.sentence)) << c.path << ": " << where.error().message;
    }
  }
  // The installation lies three levels above the helper file: past the id folder and past
  // .launcher-updates, which leaves /opt/halv.
  EXPECT_EQ(parse_helper_path(std::string("/opt/halv/.launcher-updates/") + kId + "/helper.exe")->launcher_folder,
            "/opt/halv");
}

// A pid alone does not identify the launcher, because the system can give it to another process
// later. The wait therefore also takes the launcher's path, and the three parts cover a pid that
// has ended, one that runs another program and one that really is the launcher.
TEST_F(TransactionTest, TheParentWaitWaitsOnlyForTheLauncherItself) {
  EXPECT_TRUE(wait_parent_exit(ended_pid(), launcher, 30s));

  // The id now belongs to another program that keeps running: refused at once, not waited for.
  platform::Command other;
  other.program = "/bin/sleep";
  other.args = {"60"};
  auto sleeper = platform::spawn(other);
  ASSERT_TRUE(sleeper);
  // The pid is alive but runs /bin/sleep, which is not the launcher's path, so the call has to
  // fail even though nothing has timed out.
  auto r = wait_parent_exit(static_cast<std::uint32_t>(sleeper->pid()), launcher, 60s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_invalid("Не удалось дождаться закрытия исходного лаунчера"));
  // Killing and then reaping the child keeps it from outliving the test for the rest of its 60
  // seconds.
  ASSERT_TRUE(sleeper->kill());
  ASSERT_TRUE(sleeper->wait());

  // The launcher itself is waited for, within the limit.
  const auto own = launcher_folder / "sleeping-launcher";
  // A copy gives the process an executable path of its own, so it can play the launcher while
  // behaving like sleep.
  std::filesystem::copy_file("/bin/sleep", own);
  platform::Command same;
  same.program = own;
  same.args = {"60"};
  auto running = platform::spawn(same);
  ASSERT_TRUE(running);
  const auto pid = static_cast<std::uint32_t>(running->pid());
  // Right after the spawn the path of the child may not be readable or may not be `own` yet.
  // Waiting for it keeps the next call from taking the child for another program.
  ASSERT_TRUE(eventually([&] { return platform::executable_path_of(running->pid()).value_or("") == own; }));
  // The child sleeps for 60 seconds, so a limit of 50 ms runs out first and the wait fails.
  EXPECT_FALSE(wait_parent_exit(pid, own, 50ms));
  // The child is reaped after the check, not before it: a killed process keeps its pid until its
  // parent waits for it, and that state must already count as ended.
  ASSERT_TRUE(running->kill());
  EXPECT_TRUE(wait_parent_exit(pid, own, 30s));  // ended, not yet reaped
  ASSERT_TRUE(running->wait());
}

// Whatever the launcher file holds at the start, a successful check leaves the old bytes in place
// and no pending marker.
TEST_F(TransactionTest, TheBackupGoesBackOnlyWhenTheLauncherIsNotAlreadyTheOldOne) {
  // The job carries the SHA-256 of the old launcher, which is what a backup has to match.
  const Job job{kId, "halvenrod", 1, "0.4.19", sha256_hex(old_bytes), "0.5.0"};
  struct Case {
    const char* name;
    std::optional<std::string> launcher_now;  // nullopt: missing
  } cases[] = {{"missing", std::nullopt}, {"new launcher", elf_image()}, {"old launcher", old_bytes}};
  for (const auto& c : cases) {
    // Removing the file first keeps the content and mode left by the row before from leaking into
    // this one; the "missing" row then simply writes nothing.
    std::filesystem::remove(launcher);
    if (c.launcher_now) write_bytes(launcher, *c.launcher_now);
    write_bytes(launcher_folder / ".launcher-updates/pending.json", write_job(job));
    auto folder = open_install_folder(launcher_folder);
    ASSERT_TRUE(folder);
    auto ok = verify_backup(*folder, job, old_bytes);
    ASSERT_TRUE(ok) << c.name << ": " << ok.error().message;
    EXPECT_EQ(file("halvenrod"), old_bytes) << c.name;
    // A launcher written back is runnable.
    if (c.launcher_now != old_bytes) {
      EXPECT_EQ(file_mode(launcher), 0755u) << c.name;
    }
    EXPECT_FALSE(exists(".launcher-updates/pending.json")) << c.name;
    // Without a pending marker the same check succeeds again.
    EXPECT_TRUE(verify_backup(*folder, job, old_bytes)) << c.name;
  }
  // Files named restore- must not stay behind after the three rows. The scan covers
  // .launcher-updates itself and does not go into its subfolders.
  for (const auto& entry : std::filesystem::directory_iterator(launcher_folder / ".launcher-updates")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("restore-")) << entry.path();
  }
  auto folder = open_install_folder(launcher_folder);
  // One more byte gives the backup another hash than the job records, so it is refused.
  auto bad = verify_backup(*folder, job, old_bytes + "x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_invalid("Резервная копия не прошла проверку"));
}

// Starts each test with a prepared transaction from the old launcher to `candidate`, not yet
// applied.
class RestoreTest : public TransactionTest {
 protected:
  // Set before SetUp runs, because SetUp passes it to prepare.
  std::string candidate = elf_image();
  std::filesystem::path helper;
  std::string id;

  void SetUp() override {
    TransactionTest::SetUp();
    auto prepared = prepare(candidate);
    ASSERT_TRUE(prepared) << prepared.error().message;
    helper = *prepared;
    // The transaction id is the name of the folder the helper lies in.
    id = helper.parent_path().filename().string();
  }
  // Gives a path relative to the installation: tx("job.json") is .launcher-updates/<id>/job.json.
  std::string tx(std::string_view name) const { return ".launcher-updates/" + id + "/" + std::string(name); }
  // The result files are compared as whole strings, so key order and spacing matter too. The
  // version is that of the old launcher, the one running after a rollback.
  std::string rolled_back() const {
    return R"({"id":")" + id + R"(","version":"0.4.19","status":"rolledBack"})";
  }
};

// The three rows restore the same transaction again and again. The first row already removes
// pending.json, so the later ones also show that a restore works without that marker.
TEST_F(RestoreTest, PutsTheOldLauncherBackFromAnyPointOfTheTransaction) {
  struct Case {
    const char* name;
    std::optional<std::string> launcher_now;
  } cases[] = {{"before the swap", old_bytes}, {"after the swap", candidate}, {"launcher missing", std::nullopt}};
  // The start count adds up over the rows, so the expected values are 1, 2 and 3.
  std::size_t starts = 0;
  for (const auto& c : cases) {
    std::filesystem::remove(launcher);
    if (c.launcher_now) {
      write_bytes(launcher, *c.launcher_now);
      std::filesystem::permissions(launcher, std::filesystem::perms(0755));
    }
    auto ok = restore_launcher_update(trust(), helper);
    ASSERT_TRUE(ok) << c.name << ": " << ok.error().message;
    EXPECT_EQ(file("halvenrod"), old_bytes) << c.name;
    EXPECT_EQ(file(tx("result.json")), rolled_back());
    EXPECT_EQ(file(".launcher-updates/last-result.json"), rolled_back());
    EXPECT_FALSE(exists(".launcher-updates/pending.json"));
    ++starts;
    // The restored launcher runs as a separate process and is counted a little later. Waiting here
    // also keeps the next row from removing the file before that start has happened.
    EXPECT_TRUE(eventually([&] { return old_start_count() == starts; })) << c.name;
  }
}

TEST_F(RestoreTest, AnExpiredReleaseCanStillBeUndone) {
  // The release is signed anew for the same candidate, so that the expiry, and not a wrong
  // signature, is what the restore has to accept.
  write_bytes(launcher_folder / tx("release.json"),
              releases.sign({.version = "0.5.0", .sequence = 21, .expires_at = 1000, .notes = ""}, candidate));
  write_bytes(launcher, candidate);
  ASSERT_TRUE(restore_launcher_update(trust(), helper));
  EXPECT_EQ(file("halvenrod"), old_bytes);
  // The old launcher was started again; it writes into the test's folder, so the test waits for it.
  EXPECT_TRUE(eventually([&] { return old_start_count() == 1; }));
}

// The refusals run one after another on one transaction, and each part first sets the launcher or
// helper to the state it needs.
TEST_F(RestoreTest, RefusesToTouchWhatIsNotItsToChange) {
  // A launcher file that is neither the old nor the new release is left alone.
  write_bytes(launcher, "someone else's program");
  auto foreign = restore_launcher_update(trust(), helper);
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().is_invalid("Этот резервный файл не относится к текущему лаунчеру"));
  EXPECT_EQ(file("halvenrod"), "someone else's program");
  EXPECT_TRUE(exists(".launcher-updates/pending.json"));

  // While a launcher runs, nothing changes.
  write_bytes(launcher, candidate);
  {
    // The lock lives until the end of this block. If it were still held below, the damaged helper
    // would be answered with the "already open" sentence instead.
    auto held = lock_installation(launcher_folder);
    ASSERT_TRUE(held);
    auto busy = restore_launcher_update(trust(), helper);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().is_invalid("Лаунчер уже открыт. Переключись в его окно"));
    EXPECT_EQ(file("halvenrod"), candidate);
  }

  // A damaged helper copy is no backup.
  write_bytes(helper, old_bytes + "#");
  auto damaged = restore_launcher_update(trust(), helper);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().is_invalid("Резервный лаунчер повреждён"));
  // None of the three refusals may leave a result behind, as that would report a rollback that did
  // not take place.
  EXPECT_FALSE(exists(".launcher-updates/last-result.json"));
}

// The helper step in this process, with real programs as the "new launcher": `yes` keeps
// running until it is ended, `true` exits at once.
class ApplyTest : public RestoreTest {
 protected:
  // With 300 ms of waiting and a poll each 20 ms, a missing confirmation is noticed after about 15
  // looks.
  HelperSettings quick{.parent_wait = 5s, .confirmation_wait = 300ms, .confirmation_poll = 20ms};

  // A transaction whose candidate is a copy of `program`, prepared by a launcher that has ended.
  void prepare_with(const std::filesystem::path& program) {
    // This is a second transaction on top of the one from SetUp, so `candidate`, `helper` and `id`
    // must all move to it, or tx() would point into the earlier folder.
    candidate = fixtures::read_bytes(program);
    auto prepared = prepare(candidate);
    ASSERT_TRUE(prepared) << prepared.error().message;
    helper = *prepared;
    id = helper.parent_path().filename().string();
    auto job = read_job(file(tx("job.json")));
    ASSERT_TRUE(job);
    // With a parent that has already ended, the helper's wait for it is over at once. The changed
    // job goes into both job.json and pending.json.
    job->parent_pid = ended_pid();
    write_bytes(launcher_folder / tx("job.json"), write_job(*job));
    write_bytes(launcher_folder / ".launcher-updates/pending.json", write_job(*job));
  }
  // A confirmed `yes` goes on running from the launcher's path and would outlive the test without
  // this.
  void TearDown() override { kill_processes_of(launcher); }
};

TEST_F(ApplyTest, AConfirmedLauncherStaysAndTheTransactionEnds) {
  prepare_with("/usr/bin/yes");
  // The confirmation is there before the helper starts, so the test does not depend on timing. It
  // has to carry this transaction's id and the new version.
  write_bytes(launcher_folder / tx("ready.json"), R"({"id":")" + id + R"(","version":"0.5.0","status":"ready"})");
  auto ok = apply_launcher_update(trust(), helper, quick);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(file("halvenrod"), candidate);
  EXPECT_EQ(file(tx("result.json")), R"({"id":")" + id + R"(","version":"0.5.0","status":"confirmed"})");
  EXPECT_FALSE(exists(".launcher-updates/pending.json"));
  EXPECT_FALSE(exists(tx("candidate.exe")));
  // The candidate copy is gone after success, while the helper, which doubles as the backup of the
  // old launcher, stays.
  EXPECT_TRUE(exists(tx("helper.exe")));
  EXPECT_FALSE(exists(".launcher-updates/last-result.json"));
  EXPECT_EQ(old_start_count(), 0u);
}

// Each row prepares a transaction of its own. That works because the row before has put the old
// launcher back, so the next update starts from the same state.
TEST_F(ApplyTest, WithoutAMatchingConfirmationTheOldLauncherComesBack) {
  struct Case {
    const char* name;
    const char* program;
    std::string ready;  // empty: none written
    std::chrono::milliseconds wait;
  } cases[] = {
      {"never confirms", "/usr/bin/yes", "", 300ms},
      {"confirms another version", "/usr/bin/yes", R"(","version":"0.4.19","status":"ready"})", 300ms},
      // A launcher that ends is rolled back at once; the long wait would time the test out.
      {"exits at once", "/bin/true", "", 600s},
  };
  std::size_t starts = 0;
  for (const auto& c : cases) {
    prepare_with(c.program);
    // The id is known only after prepare_with, so the table holds the rest of the JSON text and
    // the beginning is added here.
    if (!c.ready.empty()) write_bytes(launcher_folder / tx("ready.json"), R"({"id":")" + id + c.ready);
    HelperSettings settings = quick;
    settings.confirmation_wait = c.wait;
    auto ok = apply_launcher_update(trust(), helper, settings);
    // A rollback counts as success of the helper step; the result files tell it apart from a
    // confirmed update.
    ASSERT_TRUE(ok) << c.name << ": " << ok.error().message;
    EXPECT_EQ(file("halvenrod"), old_bytes) << c.name;
    EXPECT_EQ(file(tx("result.json")), rolled_back()) << c.name;
    EXPECT_EQ(file(".launcher-updates/last-result.json"), rolled_back()) << c.name;
    EXPECT_FALSE(exists(".launcher-updates/pending.json")) << c.name;
    ++starts;
    EXPECT_TRUE(eventually([&] { return old_start_count() == starts; })) << c.name;
  }
}

TEST_F(ApplyTest, ANewLauncherThatCannotStartIsUndone) {
  prepare_with("/usr/bin/yes");
  // The signed bytes, but a program the system cannot run.
  candidate = elf_image();
  // This transaction replaces the one from prepare_with, so the helper and id change again and its
  // own job needs an ended parent too.
  auto prepared = prepare(candidate);
  ASSERT_TRUE(prepared);
  helper = *prepared;
  id = helper.parent_path().filename().string();
  auto job = read_job(file(tx("job.json")));
  job->parent_pid = ended_pid();
  write_bytes(launcher_folder / tx("job.json"), write_job(*job));

  auto r = apply_launcher_update(trust(), helper, quick);
  // A program that cannot be started is reported as an Io error, unlike one that starts and exits,
  // yet the old launcher is put back and started in both cases.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
  EXPECT_EQ(file("halvenrod"), old_bytes);
  EXPECT_TRUE(eventually([&] { return old_start_count() == 1; }));
}

// Just one condition is wrong at a time, so each sentence can be tied to its cause. The same
// transaction is tried again after each refusal.
TEST_F(ApplyTest, StopsBeforeTheSwapWhenTheInstallationIsNotItsOwn) {
  prepare_with("/usr/bin/yes");
  {
    auto held = lock_installation(launcher_folder);
    ASSERT_TRUE(held);
    auto busy = apply_launcher_update(trust(), helper, quick);
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().is_invalid("Лаунчер уже открыт. Переключись в его окно"));
  }
  EXPECT_EQ(file("halvenrod"), old_bytes);
  EXPECT_TRUE(exists(".launcher-updates/pending.json"));

  // The added line makes the launcher differ from the one the transaction was prepared for, and
  // swapping would overwrite that change.
  write_bytes(launcher, old_bytes + "# edited\n");
  auto changed = apply_launcher_update(trust(), helper, quick);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().is_invalid("Лаунчер изменился после подготовки обновления"));

  // The preparing launcher (this test process) still runs a program other than the launcher.
  write_bytes(launcher, old_bytes);
  auto job = read_job(file(tx("job.json")));
  // This pid is alive but belongs to the test program, the same situation as the sleeper in the
  // parent wait test, hence the same sentence.
  job->parent_pid = static_cast<std::uint32_t>(::getpid());
  write_bytes(launcher_folder / tx("job.json"), write_job(*job));
  auto waiting = apply_launcher_update(trust(), helper, quick);
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(waiting.error().is_invalid("Не удалось дождаться закрытия исходного лаунчера"));

  // A copy outside a transaction folder does nothing.
  const auto stray = launcher_folder / "helper.exe";
  // The bytes are those of the real helper, so the place it lies in is the one reason for the
  // refusal.
  std::filesystem::copy_file(helper, stray);
  auto outside = apply_launcher_update(trust(), stray, quick);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().is_invalid("Обновление запущено вне своей папки"));
  EXPECT_EQ(file("halvenrod"), old_bytes);
  // None of the refusals counts as a rollback, so the old launcher was not started by them.
  EXPECT_EQ(old_start_count(), 0u);
}

}  // namespace
}  // namespace halvenrod::core
