// The pack commands against a signed catalog and pack served over local HTTPS.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_test_support.hpp"
#include "commands/commands.hpp"
#include "common/json/reader.hpp"
#include "core/fixtures/named_https_server.hpp"
#include "core/fixtures/pack_server.hpp"
#include "core/catalog/catalog.hpp"
#include "core/install/instance_state.hpp"
#include "platform/testing/failure.hpp"

using halvenrod::platform::testing::failure_of;

namespace halvenrod::app {
namespace {

using namespace halvenrod::app::testing;
namespace fs = std::filesystem;

// Serves one signed pack of two files and a signed catalog that lists it as "main", then calls
// command functions directly, without the dispatcher. Each test gets a new data folder with
// nothing installed.
class PackCommandsTest : public core::fixtures::NamedServerTest {
 protected:
  PackCommandsTest() : NamedServerTest(std::string(core::fixtures::kPackHost)) {}
  void SetUp() override {
    NamedServerTest::SetUp();
    // A skip or failure in the base SetUp only returns from that function, so it has to be checked
    // here before server_ is used.
    if (IsSkipped()) return;
    const core::Manifest m = core::fixtures::serve_pack(*server_, {{"mods/a.jar", std::string(4000, 'a')},
                                                                   {"config/b.toml", "b"}});
    // The catalog carries the SHA-256 of this whole signed text, not of the bare manifest, so the
    // string hashed must be the very one served.
    const std::string envelope = signer_.envelope(core::write_manifest(m));
    server_->on("GET", "/packs/main.json", testsupport::Reply::text(200, envelope));
    // Expires an hour from now, so the catalog is still valid whenever the test runs.
    const std::string catalog =
        R"({"schema":1,"sequence":1,"expiresAt":)" + std::to_string(core::unix_seconds_now() + 3600) +
        R"(,"servers":[{"id":"main","name":"Выживание","description":"d","tag":"new","address":"play.example.org:25565",)"
        R"("manifestUrl":"https://files.halvenrod.test/packs/main.json","manifestSha256":")" +
        crypto::sha256_hex(envelope) +
        R"(","releaseId":"r1","playable":true,"minecraft":"1.21.1","loaderVersion":"21.1.252"}]})";
    server_->on("GET", "/catalog.json", testsupport::Reply::text(200, signer_.envelope(catalog)));
    state_->config = core::fixtures::pack_config(signer_);
    state_->data_dir = data_.path();
  }
  // The id goes into the JSON unescaped and the parse result is used unchecked, so pass only ids
  // without quotes or backslashes.
  CommandAnswer call(CommandAnswer (*command)(CommandContext&, const json::Value&), std::string_view id) {
    CommandContext context{state_, &services_};
    return command(context, *json::parse(R"({"serverId":")" + std::string(id) + "\"}"));
  }

  // Signs both the manifest and the catalog, and the configuration is built from it too, so all
  // three must use this same signer.
  core::fixtures::TestSigner signer_;
  TempDir data_;
  FakeServices services_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
};

TEST_F(PackCommandsTest, PlanBeforeAnyInstall) {
  auto plan = call(pack_install_plan_command, "main");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->starts_with(R"({"releaseId":"r1","changedFiles":2,"downloadBytes":4001,"requiredDiskBytes":4001,)"))
      << *plan;
  EXPECT_TRUE(services_.emitted.empty());
}

// The two commands word an unknown id differently, but share one sentence for a busy instance.
TEST_F(PackCommandsTest, RefusalSentences) {
  EXPECT_EQ(failure_of(call(pack_install_plan_command, "other")), "Сборка отсутствует в каталоге");
  EXPECT_EQ(failure_of(call(prepare_server_command, "other")), "Сервер отсутствует в каталоге");
  // Held until the test ends, so both commands below find the instance locked.
  auto held = core::lock_instance(data_.path() / "instances/main");
  ASSERT_TRUE(held);
  EXPECT_EQ(failure_of(call(pack_install_plan_command, "main")), "Эта сборка уже запущена или обновляется");
  EXPECT_EQ(failure_of(call(prepare_server_command, "main")), "Эта сборка уже запущена или обновляется");
}

// A link at an entry of the launcher's own in the instance is named in the sentence the page
// shows, whether the lock or the install meets it.
TEST_F(PackCommandsTest, ARefusalNamesTheEntryAtFault) {
  const fs::path instance = data_.path() / "instances/main";
  const fs::path outside = data_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(instance);
  fs::create_directory_symlink(outside, instance / ".halvenrod");
  const std::string link_refused(core::kLinkInFolderMessage);
  EXPECT_EQ(failure_of(call(pack_install_plan_command, "main")), link_refused + " (.halvenrod)");
  EXPECT_EQ(failure_of(call(prepare_server_command, "main")), link_refused + " (.halvenrod)");
  // This removes the link, not its target. A real folder takes its place so that the next refusal
  // can only come from the link one level down.
  fs::remove(instance / ".halvenrod");
  fs::create_directories(instance / ".halvenrod");
  fs::create_directory_symlink(outside, instance / ".halvenrod/pending");
  EXPECT_EQ(failure_of(call(prepare_server_command, "main")), link_refused + " (.halvenrod/pending)");
  // Nothing may have been written through either link.
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace halvenrod::app
