// The update commands against a release service on the local HTTPS server.

#include <gtest/gtest.h>

#include <future>

#include "app_test_support.hpp"
#include "app_test_support_config.hpp"
#include "core/fixtures/fake_release_service.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/launcher_update/update_files.hpp"
#include "dispatcher.hpp"

using namespace halvenrod;
using namespace halvenrod::app;
using namespace halvenrod::app::testing;
namespace fx = halvenrod::core::fixtures;

namespace {

class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    GTEST_SKIP() << "the local HTTPS server is trusted only with the test hooks";
#endif
    auto started = fx::FakeReleaseService::start();
    ASSERT_TRUE(started) << started.error();
    service_.emplace(std::move(*started));
    state_ = std::make_shared<AppState>();
    state_->config = test_config();
    state_->data_dir = dir_.path();
    state_->updater_trust = service_->trust();
    services_.executable = dir_.path() / "halvenrod";
    write_file(*services_.executable, fx::fake_launcher_bytes(4096, 'o'));
  }

  CommandAnswer run(std::string_view command) {
    std::promise<CommandAnswer> answer;
    Reply reply = [&answer](CommandAnswer a) { answer.set_value(std::move(a)); };
    EXPECT_TRUE(dispatch_command(CommandContext{state_, &services_}, runtime_, command, json::Value::object(), reply));
    return answer.get_future().get();
  }

  std::optional<fx::FakeReleaseService> service_;
  TempDir dir_;
  FakeServices services_;
  std::shared_ptr<AppState> state_;
  TaskRuntime runtime_{2};
};

TEST_F(UpdateCommands, CheckAnswersTheVerifiedReleaseAndKeepsIt) {
  const std::string own = service_->publish({.version = "0.4.19", .sequence = 20, .notes = ""},
                                            fx::fake_launcher_bytes(4096));
  EXPECT_EQ(run("check_launcher_update"), R"({"version":"0.4.19","available":false,"notes":""})");
  EXPECT_EQ(fx::read_bytes(dir_.path() / core::kHighestReleaseFile), own);

  service_->publish({.version = "0.4.20", .sequence = 21, .notes = "Быстрее \"запуск\""}, fx::fake_launcher_bytes(4096));
  EXPECT_EQ(run("check_launcher_update"), R"({"version":"0.4.20","available":true,"notes":"Быстрее \"запуск\""})");

  service_->publish({.version = "0.4.2", .sequence = 22}, fx::fake_launcher_bytes(4096));
  EXPECT_EQ(run("check_launcher_update"),
            std::unexpected(std::string("Обновление лаунчера устарело или не соответствует доверенному каналу")));

  service_->server().on("GET", "/launcher/latest.json", testsupport::Reply::text(502, "down"));
  EXPECT_EQ(run("check_launcher_update"),
            std::unexpected(std::string(
                "Не удалось проверить обновление лаунчера. Проверь интернет и нажми «Повторить запуск».")));
}

}  // namespace
