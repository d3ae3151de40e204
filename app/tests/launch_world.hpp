#pragma once
// The whole Play road on this machine: the community's services (signed catalog, pack manifest
// and files, HALV ID, a home server for LAN play) and the game maker's and NeoForge's services
// on local HTTPS servers, a Java runtime whose java is the machine's, the stand-in agent, and
// the fake game standing where NeoForge's launch target is expected.

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_test_support.hpp"
#include "commands/commands.hpp"
#include "common/crypto/digest.hpp"
#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "core/catalog/catalog.hpp"
#include "core/fixtures/fake_game.hpp"
#include "core/fixtures/fake_halv_id.hpp"
#include "core/fixtures/fake_home_server.hpp"
#include "core/fixtures/pack_server.hpp"
#include "core/testing/stand_in_agent.hpp"
#include "platform/testing/scratch.hpp"
#include "tessellark/testing/fake_neoforge.hpp"
#include "tessellark/testing/game_mirror.hpp"

namespace halvenrod::app::testing {

inline constexpr std::string_view kHomeHost = core::fixtures::FakeHomeServer::kHost;
inline constexpr std::uint16_t kHomePort = 8443;
// Not the version an older release judged every instance by, so a restart shows which rule holds.
inline constexpr std::string_view kLoaderVersion = "21.1.77";
inline constexpr std::string_view kGameServer = "play.halvenrod.test:25570";

// The services and one launcher's state over a fresh folder; test builds with the test hooks only.
class LocalCommunity {
 public:
  struct Options {
    std::string java_version = "21.0.3";
    bool playable = true;
    std::size_t assets = 20;
    std::size_t runtime_files = 3;
    bool real_sizes = false;  // the game's files as heavy as the real ones (about 1.2 GiB)
    std::vector<core::fixtures::PackSpec> pack{};  // the default pack when empty
  };

  std::expected<void, std::string> start(const Options& options) {
    auto mirror = tessellark::testing::GameMirror::start();
    if (!mirror) return std::unexpected(mirror.error());
    mirror_ = std::move(*mirror);
    // The real client jar weighs about 26 MiB.
    auto version = core::fixtures::with_fake_game(
        *mirror_,
        mirror_->mirror_version(tessellark::testing::GameMirror::real_version("1.21.1.json"),
                                {.generated = options.assets, .real_sizes = options.real_sizes}),
        options.real_sizes ? std::size_t{26} << 20 : 0);
    mirror_->mirror_runtime({.version_name = options.java_version,
                             .extra_files = options.runtime_files,
                             .real_sizes = options.real_sizes});
    if (auto listed = mirror_->list_version(version); !listed) return std::unexpected(listed.error());
    neoforge_ = tessellark::testing::serve_fake_neoforge(*mirror_, {.version = std::string(kLoaderVersion)});

    testsupport::ServerOptions files_options;
    files_options.extra_names = {std::string(core::fixtures::kPackHost)};
    files_ = std::move(testsupport::Server::start(files_options).value());
    serve_release(options.pack.empty() ? pack_files() : options.pack, 1, "r1", options.playable);

    auto halv_id = core::fixtures::FakeHalvId::start();
    if (!halv_id) return std::unexpected(halv_id.error());
    halv_id_ = std::move(*halv_id);
    auto account = halv_id_->add_account("steve", "correct horse", "5f1c7c4e-1d2a-4b3c-9d8e-0a1b2c3d4e5f");
    if (!account) return std::unexpected(account.error());
    account_ = *account;

    auto home = core::fixtures::FakeHomeServer::start(*halv_id_, kHomePort);
    if (!home) return std::unexpected(home.error());
    home_ = std::move(*home);

    // One list of routes for every service: it stands in for the home server's own while it lives.
    std::vector<std::string> routes;
    for (std::string_view host : tessellark::testing::kMirrorHosts) {
      routes.push_back(testsupport::ScopedTestHooks::route(host, 443, mirror_->server()));
    }
    routes.push_back(testsupport::ScopedTestHooks::route(core::fixtures::kPackHost, 443, *files_));
    routes.push_back(testsupport::ScopedTestHooks::route(core::fixtures::FakeHalvId::kHost, 443, halv_id_->server()));
    routes.push_back(testsupport::ScopedTestHooks::route(kHomeHost, kHomePort, home_->server()));
    hooks_ = std::make_unique<testsupport::ScopedTestHooks>(std::move(routes));

    state_ = new_state();
    services_.executable = root_.path() / "launcher/halvenrod";
    return {};
  }

  std::vector<core::fixtures::PackSpec> pack_files() const {
    return {{"mods/halvenrod-core.jar", std::string(3000, 'm')},
            {"config/halvenrod-pack.json", R"({"packVersion":"1.0"})"},
            {"config/iris.properties", "enableShaders=true\n", core::FilePolicy::Seed}};
  }

  // Publishes a release: its files, its signed manifest and a catalog naming it.
  void serve_release(const std::vector<core::fixtures::PackSpec>& files, std::uint64_t sequence, std::string release,
                     bool playable = true) {
    core::Manifest m = core::fixtures::serve_pack(*files_, files, sequence, release);
    m.loader_version = std::string(kLoaderVersion);
    const std::string envelope = signer_.envelope(core::write_manifest(m));
    files_->on("GET", "/packs/main.json", testsupport::Reply::text(200, envelope));
    const std::string catalog = fmt::format(
        R"({{"schema":1,"sequence":{},"expiresAt":{},"servers":[{{"id":"main","name":"Выживание","description":"d",)"
        R"("tag":"new","address":"{}","manifestUrl":"https://files.halvenrod.test/packs/main.json",)"
        R"("manifestSha256":"{}","releaseId":"{}","playable":{},"minecraft":"1.21.1","loaderVersion":"{}"}}]}})",
        sequence, core::unix_seconds_now() + 3600, kGameServer, crypto::sha256_hex(envelope), release,
        playable ? "true" : "false", kLoaderVersion);
    files_->on("GET", "/catalog.json", testsupport::Reply::text(200, signer_.envelope(catalog)));
  }

  core::LauncherConfig config() const {
    auto c = core::read_launcher_config(fmt::format(
        R"({{"catalogUrl":"https://files.halvenrod.test/catalog.json","authBaseUrl":"https://id.halvenrod.test/",)"
        R"("publicKey":"{}","downloadOrigins":["https://files.halvenrod.test/"],"development":false,)"
        R"("portableData":true,"localClient":true,)"
        R"("lan":{{"origin":"https://{}:{}/","serverAddress":"192.168.1.20:25570","serverId":"main"}}}})",
        signer_.public_key(), kHomeHost, kHomePort));
    if (!c) throw std::runtime_error(c.error().text());
    return *c;
  }

  // A launcher process as it is after start-up: a fresh state over the same data folder.
  std::shared_ptr<AppState> new_state() const {
    auto state = std::make_shared<AppState>();
    state->config = config();
    state->data_dir = root_.path() / "data";
    state->startup_acknowledged = true;
    state->memory_figures = [] {
      return core::CoreResult<core::MemoryFigures>(core::MemoryFigures{64ULL << 30, 32ULL << 30, 48ULL << 30});
    };
    *state->preferences.lock() = core::PreferencesValue{2048, false, false};
    return state;
  }

  using Command = CommandAnswer (*)(CommandContext&, const json::Value&);
  CommandAnswer call(Command command, std::string_view args) {
    CommandContext context{state_, &services_};
    return command(context, *json::parse(args));
  }

  CommandAnswer sign_in() { return call(login_command, R"({"username":"steve","password":"correct horse"})"); }

  // The home server enrols this device, as the page's LAN switch asks it to.
  std::expected<void, std::string> trust_device() {
    auto answer = call(set_lan_trust_command, R"({"enabled":true})");
    if (!answer) return std::unexpected(answer.error());
    return {};
  }

  std::filesystem::path instance() const { return root_.path() / "data/instances/main"; }

  // Waits for this start's "game-exited" and forgets the events so far; nullopt when the game
  // did not exit.
  std::optional<std::string> wait_for_exit() {
    auto exited = services_.wait_for_event("game-exited");
    std::lock_guard lock(services_.events_mutex_);
    services_.emitted.clear();
    services_.emitted_at.clear();
    return exited;
  }

  TempDir root_;
  platform::testing::ScopedEnv cache_home_{"XDG_CACHE_HOME", (root_.path() / "cache").string()};
  platform::testing::ScopedEnv data_home_{"XDG_DATA_HOME", (root_.path() / "xdg-data").string()};
  core::fixtures::TestSigner signer_;
  std::unique_ptr<tessellark::testing::GameMirror> mirror_;
  tessellark::testing::FakeNeoForge neoforge_;
  std::unique_ptr<testsupport::Server> files_;
  std::unique_ptr<core::fixtures::FakeHalvId> halv_id_;
  core::Profile account_;
  std::unique_ptr<core::fixtures::FakeHomeServer> home_;
  std::unique_ptr<testsupport::ScopedTestHooks> hooks_;
  core::testing::ScopedStandInAgent agent_;
  FakeServices services_;
  std::shared_ptr<AppState> state_;
};

class LaunchWorld : public ::testing::Test, public LocalCommunity {
 protected:
  void start_world(const Options& options) {
#ifndef HALV_TEST_HOOKS
    GTEST_SKIP() << "the local services are trusted only with the test hooks";
#endif
    auto started = start(options);
    ASSERT_TRUE(started) << started.error();
  }
};

}  // namespace halvenrod::app::testing
