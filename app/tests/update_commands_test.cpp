// The update commands against a release service on the local HTTPS server.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app_test_support_config.hpp"
#include "common/json/reader.hpp"
#include "core/digest/sha256.hpp"
#include "core/fixtures/fake_release_service.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/fixtures/release_service_test.hpp"
#include "core/launcher_update/update_files.hpp"
#include "core/update_transaction/transaction.hpp"
#include "dispatched_commands.hpp"

using namespace halvenrod;
using namespace halvenrod::app;
using namespace halvenrod::app::testing;
namespace fx = halvenrod::core::fixtures;

namespace {

// Runs the launcher's update commands against a local release service and checks the answer, the
// progress events, the exit code and the files left in the data folder. Tests publish or sign a
// release, dispatch a command, then read what it left behind. The state and services are shared by
// all steps of one test, so earlier steps shape later answers, above all through the stored
// highest release. The confirmation tests build on the same set-up and lay down a half-finished
// update first.
class UpdateCommands : public fx::ReleaseServiceTest, protected DispatchedCommands {
 protected:
  // A skip or fatal failure in the base set-up only returns from that function, so it is checked
  // before the service is used. The commands trust the test service's own key material, which lets
  // its documents pass verification.
  void SetUp() override {
    ReleaseServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    state_->config = test_config();
    state_->data_dir = dir_.path();
    state_->updater_trust = service_->trust();
    services_.executable = dir_.path() / "halvenrod";
    write_file(*services_.executable, fx::fake_launcher_bytes(4096, 'o'));
  }

  // The launcher file of this installation: a real program (it runs as the helper copy).
  void install_real_program() {
    // The set-up already wrote a file here, and copy_file without an overwrite option fails on an
    // existing target.
    std::filesystem::remove(*services_.executable);
    std::filesystem::copy_file("/bin/true", *services_.executable);
  }
  // Phases of all events emitted so far, in order. An unparsable payload becomes "?", which fails
  // the caller's comparison and keeps the position visible.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : services_.emitted) {
      EXPECT_EQ(event, "launcher-update-progress");
      auto parsed = json::parse(payload);
      out.push_back(parsed ? std::string(parsed->find("phase")->str()) : "?");
    }
    return out;
  }
  std::vector<std::filesystem::path> transactions() const {
    std::vector<std::filesystem::path> out;
    // Iterating a missing directory would throw; a missing folder simply means that no transaction
    // was made.
    if (!std::filesystem::exists(dir_.path() / ".launcher-updates")) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / ".launcher-updates")) {
      if (e.is_directory()) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(UpdateCommands, CheckAnswersTheVerifiedReleaseAndKeepsIt) {
  // The same version is not offered as an update, yet its document is stored byte for byte as the
  // highest release seen.
  const std::string own = service_->publish({.version = "0.4.19", .sequence = 20, .notes = ""},
                                            fx::fake_launcher_bytes(4096));
  EXPECT_EQ(run("check_launcher_update"), R"({"version":"0.4.19","available":false,"notes":""})");
  EXPECT_EQ(fx::read_bytes(dir_.path() / core::kHighestReleaseFile), own);

  // The quotes in the notes must come back escaped, and the Cyrillic text unchanged.
  service_->publish({.version = "0.4.20", .sequence = 21, .notes = "Быстрее \"запуск\""}, fx::fake_launcher_bytes(4096));
  EXPECT_EQ(run("check_launcher_update"), R"({"version":"0.4.20","available":true,"notes":"Быстрее \"запуск\""})");

  // The sequence rises from 21 to 22 but the version falls from 0.4.20 to 0.4.2, so a higher
  // sequence alone does not get a document accepted.
  service_->publish({.version = "0.4.2", .sequence = 22}, fx::fake_launcher_bytes(4096));
  EXPECT_EQ(run("check_launcher_update"),
            std::unexpected(std::string("Обновление лаунчера устарело или не соответствует доверенному каналу")));

  service_->server().on("GET", "/launcher/latest.json", testsupport::Reply::text(502, "down"));
  EXPECT_EQ(run("check_launcher_update"),
            std::unexpected(std::string(
                "Не удалось проверить обновление лаунчера. Проверь интернет и нажми «Повторить проверку».")));
}

TEST_F(UpdateCommands, InstallDownloadsPreparesStartsTheHelperAndEnds) {
  install_real_program();
  // Installing is refused until startup has been acknowledged, so the flag is set by hand here.
  state_->startup_acknowledged.store(true);
  const std::string candidate = fx::fake_launcher_bytes(600 * 1024, 'c');
  const std::string document = service_->publish({.version = "0.4.20", .sequence = 21}, candidate);

  EXPECT_EQ(run("install_launcher_update"), "null");  // the real shell never answers: the process ends
  EXPECT_EQ(services_.exit_code, std::optional<int>(0));
  const auto seen = phases();
  // Guards the end() - 2 below and leaves room for at least one download event before "verify" and
  // "restart". The number of download reports is left open.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "download");
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()), (std::vector<std::string>{"verify", "restart"}));
  EXPECT_EQ(services_.emitted.back().second,
            R"({"phase":"restart","message":"Перезапускаем лаунчер","completed":0,"total":0})");

  const auto made = transactions();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(fx::read_bytes(made[0] / "candidate.exe"), candidate);
  EXPECT_EQ(fx::read_bytes(made[0] / "release.json"), document);
  // The pending file in the data folder is an exact copy of the transaction's job, which is how a
  // launcher started later finds the update to confirm.
  EXPECT_EQ(fx::read_bytes(dir_.path() / core::kPendingJobFile), fx::read_bytes(made[0] / "job.json"));
  EXPECT_EQ(fx::read_bytes(dir_.path() / core::kHighestReleaseFile), document);
  // Nothing of the download is left beside the launcher.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / core::kReleaseDownloadFile));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / core::kReleaseDownloadPart));
}

// The cases run in order on one installation and are not independent. The first and last both
// publish 0.4.19 with sequence 20, but get different answers because sequence 21 was seen in
// between.
TEST_F(UpdateCommands, AFailedInstallKeepsTheRunningLauncher) {
  install_real_program();
  state_->startup_acknowledged.store(true);
  const std::string candidate = fx::fake_launcher_bytes(4096, 'c');
  const std::string path = fx::FakeReleaseService::executable_path("0.4.20", core::sha256_hex(candidate));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string sentence;
  };
  const Case cases[] = {
      {"already the newest", [&] { service_->publish({.version = "0.4.19", .sequence = 20}, candidate); },
       "Установлена актуальная версия лаунчера"},
      {"document unreachable",
       [&] { service_->server().on("GET", "/launcher/latest.json", testsupport::Reply::text(503, "")); },
       "Не удалось получить обновление лаунчера. Проверь интернет и нажми «Повторить проверку»."},
      {"executable unreachable",
       [&] {
         service_->publish({.version = "0.4.20", .sequence = 21}, candidate);
         // Must follow publish, which serves the executable at this same path; the 404 then
         // replaces it while the document stays reachable.
         service_->server().on("GET", path, testsupport::Reply::text(404, ""));
       },
       "Не удалось скачать обновление. Текущая версия сохранена. Проверь интернет и нажми «Повторить проверку»."},
      // The check before saw 0.4.20; the install fetches again and is served the older one.
      {"older document served meanwhile",
       [&] { service_->publish({.version = "0.4.19", .sequence = 20}, candidate); },
       "Попытка отката или подмены выпуска лаунчера"},
  };
  for (const auto& c : cases) {
    // phases() reads the whole list, so events of the previous case would otherwise be counted
    // again.
    services_.emitted.clear();
    c.arrange();
    EXPECT_EQ(run("install_launcher_update"), std::unexpected(c.sentence)) << c.name;
    EXPECT_FALSE(services_.exit_code) << c.name;
    EXPECT_TRUE(transactions().empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / core::kPendingJobFile)) << c.name;
    // Passes with no events at all too; what matters is that no case got as far as "verify" or
    // "restart".
    for (const auto& phase : phases()) EXPECT_EQ(phase, "download") << c.name;
    // Both locks are free again.
    EXPECT_TRUE(state_->operation_lock.try_take()) << c.name;
  }
}

// A transaction waiting for this launcher's confirmation: pending.json names 0.4.19 and the
// launcher file, whose bytes are the signed release's.
class Confirmation : public UpdateCommands {
 protected:
  static constexpr std::string_view kId = "3b241101-e2bb-4255-8caf-4136c566a962";
  // Signs whatever bytes the launcher file holds at the time of the call. To get a mismatch,
  // change the file afterwards. expires_at is in Unix seconds.
  void lay_down_transaction(std::uint64_t expires_at) {
    const std::string bytes = fx::read_bytes(*services_.executable);
    write_file(dir_.path() / core::transaction_file(kId, "release.json"),
               service_->sign({.version = "0.4.19", .sequence = 20, .expires_at = expires_at}, bytes));
    // The job goes from 0.4.18 to 0.4.19; a rollback reports the first of these.
    const core::Job job{std::string(kId), "halvenrod", 1, "0.4.18", std::string(64, 'b'), "0.4.19"};
    write_file(dir_.path() / core::kPendingJobFile, core::write_job(job));
  }
  // Dispatches on this thread, as the window does; answers the thread the reply came from.
  std::pair<CommandAnswer, std::thread::id> acknowledge() {
    // The reply holds this promise by reference, so the function must block on the future before
    // returning. That works whether the reply comes during the dispatch or later from a worker; a
    // reply that never comes would hang the test.
    std::promise<std::pair<CommandAnswer, std::thread::id>> answer;
    Reply reply = [&answer](CommandAnswer a) { answer.set_value({std::move(a), std::this_thread::get_id()}); };
    dispatch_command(CommandContext{state_, &services_}, runtime_, "acknowledge_launcher_update", json::Value::object(),
                     reply);
    return answer.get_future().get();
  }
};

TEST_F(Confirmation, TheNewLauncherConfirmsOnAWorkerNotOnTheWindowThread) {
  lay_down_transaction(core::unix_now() + 3600);
  auto [answer, thread] = acknowledge();
  EXPECT_EQ(answer, "null");
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_TRUE(state_->startup_acknowledged.load());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / core::transaction_file(kId, "ready.json")));

  // Nothing pending: answered at once, on the calling thread.
  std::filesystem::remove(dir_.path() / core::kPendingJobFile);
  auto [again, same] = acknowledge();
  EXPECT_EQ(again, "null");
  EXPECT_EQ(same, std::this_thread::get_id());
}

TEST_F(Confirmation, AnUnconfirmableLauncherStaysLockedUntilItsReleaseExpires) {
  lay_down_transaction(core::unix_now() + 3600);
  // Replaced after signing, so the running file no longer matches the release.
  write_file(*services_.executable, fx::fake_launcher_bytes(4096, 'x'));  // not the signed file
  auto [refused, t1] = acknowledge();
  EXPECT_EQ(refused, std::unexpected(std::string("Запущенный лаунчер не совпадает с подписанным выпуском")));
  EXPECT_FALSE(state_->startup_acknowledged.load());
  EXPECT_EQ(run("install_launcher_update"), std::unexpected(std::string("Дождись завершения запуска лаунчера")));

  // The helper is gone and the release has expired: the launcher that runs is kept, the
  // transaction is recorded as rolled back, and the player can play again.
  lay_down_transaction(core::unix_now() - 1);
  auto [accepted, t2] = acknowledge();
  EXPECT_EQ(accepted, "null");
  EXPECT_TRUE(state_->startup_acknowledged.load());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / core::kPendingJobFile));
  EXPECT_EQ(fx::read_bytes(dir_.path() / core::transaction_file(kId, "result.json")),
            R"({"id":"3b241101-e2bb-4255-8caf-4136c566a962","version":"0.4.18","status":"rolledBack"})");
  // Only the startup refusal must be gone; no newer release is published here, so the install need
  // not succeed.
  EXPECT_NE(run("install_launcher_update"), std::unexpected(std::string("Дождись завершения запуска лаунчера")));
}

}  // namespace
