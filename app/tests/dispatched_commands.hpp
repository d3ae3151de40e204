#pragma once
// Commands sent through the dispatcher as the page sends them, over one launcher's state, and
// the same against a fake HALV ID (and, when asked, a fake home server).

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app_test_support.hpp"
#include "common/json/reader.hpp"
#include "core/fixtures/fake_halv_id.hpp"
#include "core/fixtures/fake_home_server.hpp"
#include "core/fixtures/test_launcher_config.hpp"
#include "dispatch/dispatcher.hpp"

namespace halvenrod::app::testing {

// A state over a fresh folder, a stand-in shell and the workers commands run on.
struct DispatchedCommands {
  CommandAnswer run(std::string_view command, std::string_view args = "{}") {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed) << args;
    std::promise<CommandAnswer> answer;
    Reply reply = [&answer](CommandAnswer a) { answer.set_value(std::move(a)); };
    EXPECT_TRUE(dispatch_command(CommandContext{state_, &services_}, runtime_, command, std::move(*parsed), reply));
    return answer.get_future().get();
  }
  std::string ok(std::string_view command, std::string_view args = "{}") {
    auto answer = run(command, args);
    EXPECT_TRUE(answer) << command << " failed: " << answer.error();
    return answer ? *answer : std::string();
  }
  std::string error(std::string_view command, std::string_view args = "{}") {
    auto answer = run(command, args);
    EXPECT_FALSE(answer) << command << " answered " << *answer;
    return answer ? std::string() : answer.error();
  }

  TempDir dir_;
  FakeServices services_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  TaskRuntime runtime_{2};  // last: its workers are joined before the rest goes
};

// The fakes sit in a base of their own so that they outlive the commands' workers.
struct FakeAccountServices {
  std::unique_ptr<core::fixtures::FakeHalvId> halv_;
  std::unique_ptr<core::fixtures::FakeHomeServer> home_;
  core::Profile steve_;
};

inline constexpr std::string_view kSteveLogin = R"({"username":"Steve","password":"correct horse"})";

// The fake HALV ID with the account Steve / "correct horse" and a launcher configured for it;
// nobody is signed in yet. Test builds with the test hooks only.
class HalvIdCommands : public ::testing::Test, protected FakeAccountServices, protected DispatchedCommands {
 protected:
  // `with_home`: a fake home server too, named in the configuration's "lan" member.
  explicit HalvIdCommands(bool with_home = false) : with_home_(with_home) {}

  void SetUp() override {
#ifndef HALV_TEST_HOOKS
    GTEST_SKIP() << "the fake services are trusted only with the test hooks";
#endif
    auto halv = core::fixtures::FakeHalvId::start();
    ASSERT_TRUE(halv) << halv.error();
    halv_ = std::move(*halv);
    if (with_home_) {
      auto home = core::fixtures::FakeHomeServer::start(*halv_);
      ASSERT_TRUE(home) << home.error();
      home_ = std::move(*home);
    }
    auto steve = halv_->add_account("Steve", "correct horse");
    ASSERT_TRUE(steve) << steve.error();
    steve_ = *steve;
    state_->config = core::fixtures::launcher_config_for(halv_->base_url(), home_ ? home_->lan_member() : "");
    // An installed launcher, not a portable one.
    state_->config.portable_data = false;
    state_->data_dir = dir_.path();
  }

 private:
  bool with_home_;
};

}  // namespace halvenrod::app::testing
