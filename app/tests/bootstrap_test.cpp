/*
 * Checks the snapshot bootstrap_state builds from the launcher's state, data folder, credential
 * store and update receipt. The fixture sets up one folder for data and another for the
 * executable; a test puts files or credentials in place, calls run, and looks up members of the
 * parsed JSON. The same AppState serves repeated runs within a test, so a session loaded by one
 * run is still there in the next unless the test resets it.
 */
#include "commands/bootstrap.hpp"

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "app_test_support_config.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/fixtures/pack_server.hpp"
#include "core/fixtures/test_signer.hpp"
#include "core/lan_auth/lan_device.hpp"
#include "core/manifest/manifest.hpp"

using namespace halvenrod;
using namespace halvenrod::app;
using namespace halvenrod::app::testing;

namespace {

// Has to equal the authBaseUrl in test_config, since credential entries are named after it.
constexpr std::string_view kAuth = "https://id.halvenrod.ru/";
const std::string kGoodSession =
    R"({"accessToken":"token","clientToken":"client","selectedProfile":{"id":"f81d4fae7dec11d0a76500a0c91e6bf6","name":"Steve_1"}})";

class Bootstrap : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is not created: the update receipt is looked for in the folder this path names.
    services_.executable = launcher_.path() / "halvenrod";
    state_ = std::make_shared<AppState>();
    state_->config = test_config();
    state_->data_dir = data_.path();
  }
  // A function that returns a value cannot use ASSERT. A failed bootstrap is therefore recorded as
  // a test failure and turned into a JSON null for the caller.
  json::Value run() {
    auto answer = bootstrap_state(*state_, services_);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    auto value = json::parse(answer ? *answer : "null");
    return value ? *value : json::Value();
  }
  void store_session(std::string_view text) {
    services_.store.put(core::kApplicationIdentifier, core::session_user_name(kAuth), std::string(text));
  }
  // Writes an instance's state file and, on request, an unsigned "{}" as its manifest. Tests that
  // need a signed manifest write it themselves.
  void prepare_instance(std::string_view id, std::string_view state, bool manifest) {
    auto dir = data_.path() / "instances" / std::string(id);
    write_file(dir / ".halvenrod/state.json", state);
    if (manifest) write_file(dir / ".halvenrod/installed-manifest.json", "{}");
  }

  TempDir data_, launcher_;
  FakeServices services_;
  std::shared_ptr<AppState> state_;
};

// Keeps the order of the members, so comparing the result checks the order as well as the names.
std::vector<std::string> keys(const json::Value& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.members()) out.emplace_back(key);
  return out;
}

}  // namespace

TEST_F(Bootstrap, MembersInOrderForAFreshLauncher) {
  auto snapshot = run();
  EXPECT_EQ(keys(snapshot),
            (std::vector<std::string>{"version", "development", "profile", "accountError", "dataDirectory", "authHost",
                                      "registrationUrl", "ramMb", "automaticMemory", "ignoreMemoryChecks", "running",
                                      "localClient", "launcherUpdateSupported", "preparedProfiles", "offlineProfiles",
                                      "lan", "installedReleases", "updateRecovery"}));
  // Spelled out here, so it has to change together with kLauncherVersion.
  EXPECT_EQ(snapshot.find("version")->str(), "0.4.19");
  EXPECT_TRUE(snapshot.find("profile")->is_null());
  EXPECT_TRUE(snapshot.find("accountError")->is_null());
  EXPECT_EQ(snapshot.find("dataDirectory")->str(), data_.path().string());
  // Both addresses come from authBaseUrl: the host alone, and the base with web/registration
  // added.
  EXPECT_EQ(snapshot.find("authHost")->str(), "id.halvenrod.ru");
  EXPECT_EQ(snapshot.find("registrationUrl")->str(), "https://id.halvenrod.ru/web/registration");
  // The data folder is empty, so this is what a launcher without saved preferences reports.
  EXPECT_EQ(snapshot.find("ramMb")->u(), 10240u);
  EXPECT_TRUE(snapshot.find("launcherUpdateSupported")->boolean());
  EXPECT_TRUE(snapshot.find("lan")->is_null());
  EXPECT_TRUE(snapshot.find("updateRecovery")->is_null());
}

TEST_F(Bootstrap, StoredSessionCases) {
  struct Case {
    std::optional<std::string> stored;
    bool refuse_read;
    bool refuse_open;
    std::optional<std::string> account_error;
    bool profile;
  };
  // The fourth row is well-formed JSON and still counts as damaged, so parsing is not enough for a
  // stored session to be accepted. The last two rows hold a good session and differ in the way the
  // store fails: reading an entry or opening the store, each with its own sentence.
  const Case cases[] = {
      {std::nullopt, false, false, std::nullopt, false},
      {kGoodSession, false, false, std::nullopt, true},
      {"not json", false, false, "Сохранённая сессия повреждена. Войди снова", false},
      {R"({"accessToken":"t","clientToken":"c","selectedProfile":{"id":"f81d4fae7dec11d0a76500a0c91e6bf6","name":"ab"}})",
       false, false, "Сохранённая сессия повреждена. Войди снова", false},
      {kGoodSession, true, false, "Системное хранилище аккаунтов недоступно", false},
      {kGoodSession, false, true, "Не удалось открыть системное хранилище аккаунтов", false},
  };
  for (const auto& c : cases) {
    // A new AppState drops the session the previous row may have cached, which would otherwise be
    // used in place of the store. SetUp does not touch the store itself, so the next line replaces
    // it.
    SetUp();
    services_.store = platform::MemoryCredentialStore();
    // The entry is written before the refusals are switched on, so that they meet the bootstrap
    // and not the preparation.
    if (c.stored) store_session(*c.stored);
    services_.store.refuse_read(c.refuse_read);
    services_.store.refuse_open(c.refuse_open);
    auto snapshot = run();
    const json::Value* error = snapshot.find("accountError");
    if (c.account_error) {
      EXPECT_EQ(error->str(), *c.account_error);
    } else {
      EXPECT_TRUE(error->is_null()) << error->str();
    }
    EXPECT_EQ(!snapshot.find("profile")->is_null(), c.profile) << c.stored.value_or("<none>");
    // The bootstrap also fills the state: a session that yields a profile is cached for later
    // commands, and a failed one leaves the state empty.
    EXPECT_EQ(state_->session.lock()->has_value(), c.profile);
    // A damaged entry is left in the store for the next sign-in to overwrite.
    if (c.stored && !c.refuse_open) {
      EXPECT_EQ(services_.store.get(core::kApplicationIdentifier, core::session_user_name(kAuth)), *c.stored);
    }
  }
}

TEST_F(Bootstrap, CachedSessionAndVerificationSkipTheStore) {
  // Opening the store would now produce an account error, so its absence below shows that the
  // store was not consulted.
  services_.store.refuse_open(true);
  *state_->session.lock() = core::Session{"a", "b", {"f81d4fae7dec11d0a76500a0c91e6bf6", "Alex"}};
  auto snapshot = run();
  EXPECT_TRUE(snapshot.find("accountError")->is_null());
  EXPECT_EQ(snapshot.find("profile")->find("name")->str(), "Alex");

  state_->session.lock()->reset();
  state_->verification = true;
  // The configuration names a home server, yet in verification mode the snapshot reports no LAN
  // entry. With the cached session gone and the store still refusing, the account members are both
  // null.
  state_->config = test_config(true, false, true, kLanRecord);
  snapshot = run();
  EXPECT_TRUE(snapshot.find("accountError")->is_null());
  EXPECT_TRUE(snapshot.find("profile")->is_null());
  EXPECT_TRUE(snapshot.find("lan")->is_null());
}

TEST_F(Bootstrap, PreparedOfflineAndInstalled) {
  core::fixtures::TestSigner signer;
  // Installed manifests are checked against the configured key, so it has to be the one that signs
  // them.
  state_->config.public_key = signer.public_key();
  // Writes a properly signed manifest for an instance, differing from the others in the server id
  // and the loader version.
  const auto installed_with = [&](std::string_view id, std::string loader_version) {
    core::Manifest m = core::fixtures::pack_manifest({}, 3);
    m.server_id = std::string(id);
    m.loader_version = std::move(loader_version);
    write_file(data_.path() / "instances" / std::string(id) / ".halvenrod/installed-manifest.json",
               signer.envelope(core::write_manifest(m)));
  };
  // The instances are created as b, a, c, while the release list is expected in name order. The
  // one called a-server has a state file and no manifest: it is listed as a release but cannot
  // count as prepared.
  prepare_instance("b-server", R"({"sequence":3})", false);
  installed_with("b-server", "21.1.219");
  prepare_instance("a-server", R"({"sequence":2})", false);
  prepare_instance("c-server", R"({"sequence":2})", false);
  installed_with("c-server", "21.1.252");
  auto snapshot = run();
  // Without the loader's version document the lists stay empty; the releases do not.
  EXPECT_TRUE(snapshot.find("preparedProfiles")->items().empty());
  EXPECT_TRUE(snapshot.find("offlineProfiles")->items().empty());
  EXPECT_EQ(keys(*snapshot.find("installedReleases")), (std::vector<std::string>{"a-server", "b-server", "c-server"}));

  // Each instance is judged by the loader version it was installed with, not by a fixed one.
  write_file(data_.path() / "runtime/versions/neoforge-21.1.219/neoforge-21.1.219.json", "{}");
  snapshot = run();
  // The document just written is for loader 21.1.219, which b-server was installed with. The other
  // signed instance, c-server, needs 21.1.252 and stays out. An empty JSON object is enough as the
  // document here.
  ASSERT_EQ(snapshot.find("preparedProfiles")->items().size(), 1u);
  EXPECT_EQ(snapshot.find("preparedProfiles")->items()[0].str(), "b-server");
  ASSERT_EQ(snapshot.find("offlineProfiles")->items().size(), 1u);
  EXPECT_EQ(snapshot.find("offlineProfiles")->items()[0].str(), "b-server");

  // A version document that is a folder does not count; a manifest signed by another key does not either.
  std::filesystem::create_directories(data_.path() / "runtime/versions/neoforge-21.1.252/neoforge-21.1.252.json");
  core::fixtures::TestSigner stranger;
  // The files on disk are unchanged; a different key alone empties the list.
  state_->config.public_key = stranger.public_key();
  snapshot = run();
  EXPECT_TRUE(snapshot.find("preparedProfiles")->items().empty());

  state_->config = test_config(true, false, false);
  // test_config carries its own key, so the signer's has to be set again.
  state_->config.public_key = signer.public_key();
  snapshot = run();
  EXPECT_EQ(snapshot.find("preparedProfiles")->items().size(), 1u);
  // Without the local client nothing can be played offline, though the same instance still counts
  // as prepared.
  EXPECT_TRUE(snapshot.find("offlineProfiles")->items().empty());
}

TEST_F(Bootstrap, LanStatus) {
  state_->config = test_config(true, false, true, kLanRecord);
  auto snapshot = run();
  EXPECT_EQ(json::to_string(*snapshot.find("lan")),
            R"({"serverId":"home","profile":null,"expiresAt":null,"prepared":false})");

  // A state file and the unsigned "{}" manifest are enough to turn the LAN entry's prepared flag
  // on, with no loader document in place.
  prepare_instance("home", R"({"sequence":1})", true);
  core::LanDevice device{.origin = "https://home.example.net/", .device_id = "d", .seed = {},
                         .selected_profile = {"f81d4fae7dec11d0a76500a0c91e6bf6", "Steve"}, .expires_at = 1700000000000};
  // The entry name is built from the account service, the home server's origin and its id, so
  // these must match the configuration for the device to be found.
  const auto user = core::device_user_name(kAuth, "https://home.example.net/", "home");
  services_.store.put(core::kApplicationIdentifier, user, core::write_lan_device(device));
  snapshot = run();
  EXPECT_EQ(json::to_string(*snapshot.find("lan")),
            R"({"serverId":"home","profile":{"id":"f81d4fae7dec11d0a76500a0c91e6bf6","name":"Steve"},)"
            R"("expiresAt":1700000000000,"prepared":true})");

  // A damaged record, a store that cannot be read and one that cannot be opened all read as
  // no device.
  const std::string no_device = R"({"serverId":"home","profile":null,"expiresAt":null,"prepared":true})";
  services_.store.put(core::kApplicationIdentifier, user, "{}");
  EXPECT_EQ(json::to_string(*run().find("lan")), no_device);
  // The good record goes back first, so the missing profile can only come from the refused read.
  services_.store.put(core::kApplicationIdentifier, user, core::write_lan_device(device));
  services_.store.refuse_read(true);
  EXPECT_EQ(json::to_string(*run().find("lan")), no_device);
  // Reading is allowed again, which leaves the refused open as the sole cause in the last check.
  services_.store.refuse_read(false);
  services_.store.refuse_open(true);
  EXPECT_EQ(json::to_string(*run().find("lan")), no_device);
}

TEST_F(Bootstrap, UpdateRecovery) {
  struct Case {
    std::string receipt;
    bool notice;
  };
  // The notice needs both a rolledBack status and the version that is running now, 0.4.19. A
  // receipt about 0.4.18 or a confirmed update gives none, and an unreadable receipt is passed
  // over without an error.
  const Case cases[] = {
      {R"({"id":"x","version":"0.4.19","status":"rolledBack"})", true},
      {R"({"id":"x","version":"0.4.18","status":"rolledBack"})", false},
      {R"({"id":"x","version":"0.4.19","status":"confirmed"})", false},
      {"broken", false},
  };
  for (const auto& c : cases) {
    // Each row overwrites the receipt of the one before.
    write_file(launcher_.path() / ".launcher-updates/last-result.json", c.receipt);
    auto snapshot = run();
    if (c.notice) {
      EXPECT_EQ(snapshot.find("updateRecovery")->str(),
                "Новая версия не запустилась. Восстановлен предыдущий лаунчер; твои миры и настройки сохранены.");
    } else {
      EXPECT_TRUE(snapshot.find("updateRecovery")->is_null()) << c.receipt;
    }
  }
  // A development build reads no update file and needs no executable path.
  services_.executable.reset();
  state_->config = test_config(true, true);
  auto snapshot = run();
  EXPECT_FALSE(snapshot.find("launcherUpdateSupported")->boolean());
  EXPECT_TRUE(snapshot.find("updateRecovery")->is_null());
  // An updatable build without its executable path fails.
  state_->config = test_config();
  // The executable is still unset from the step above, and this configuration is no longer a
  // development one, so the whole snapshot is refused.
  EXPECT_FALSE(bootstrap_state(*state_, services_));
}

TEST_F(Bootstrap, DataDirectoryAsDisplayText) {
  // Neither byte is valid UTF-8 here: 0xFF cannot occur in it, and 0xD0 opens a two-byte sequence
  // that the name cuts short. The literal is split because the letter a would otherwise be read as
  // another hex digit of the escape.
  const auto odd = data_.path() / std::string("dat\xff" "a\xd0");
  std::filesystem::create_directories(odd);
  state_->data_dir = odd;
  auto snapshot = run();
  // Each bad byte becomes one U+FFFD, written EF BF BD, and the letter between them survives. The
  // snapshot thus stays valid text even for a folder name that is not.
  EXPECT_EQ(snapshot.find("dataDirectory")->str(), data_.path().string() + "/dat\xEF\xBF\xBD" "a\xEF\xBF\xBD");
}
