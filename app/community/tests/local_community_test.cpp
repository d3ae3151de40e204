// What a launcher reads from the files the community writes: the configuration, CA and
// routes reach every service, the signed catalog and both pack manifests pass the
// launcher's checks, and the release document verifies under the written update trust.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <stdlib.h>

#include <algorithm>
#include <barrier>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "common/json/writer.hpp"
#include "community/local_community.hpp"
#include "kept_sessions.hpp"
#include "core/auth/auth_client.hpp"
#include "core/auth/sign_in.hpp"
#include "core/instances/instance_registry.hpp"
#include "core/catalog/catalog.hpp"
#include "core/fixtures/fresh_folder.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "core/launcher_update/release.hpp"
#include "core/launcher_update/updater_trust.hpp"
#include "core/manifest/manifest.hpp"
#include "core/profile/skin.hpp"
#include "core/service_status/service_status.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "platform/testing/scratch.hpp"
#include "state_file.hpp"

namespace {

std::mutex g_lookups_mutex;
std::vector<std::string> g_lookups;

}  // namespace

// Every name this program asks the system's resolver for (libcurl's resolver and the game probe
// come here before the C library): a test reaches its services by address or through the test
// hooks' routes, and asks the machine's resolver nothing.
extern "C" int getaddrinfo(const char* __restrict name, const char* __restrict service,
                           const struct addrinfo* __restrict hints, struct addrinfo** __restrict found) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (name != nullptr) {
    std::lock_guard lock(g_lookups_mutex);
    g_lookups.emplace_back(name);
  }
  return real(name, service, hints, found);
}

namespace halvenrod::community {
namespace {

// The names looked up so far that are neither an address nor this machine's own.
std::vector<std::string> outside_lookups() {
  std::lock_guard lock(g_lookups_mutex);
  std::vector<std::string> outside;
  for (const std::string& name : g_lookups) {
    in6_addr address{};
    if (name == "localhost" || inet_pton(AF_INET, name.c_str(), &address) == 1 ||
        inet_pton(AF_INET6, name.c_str(), &address) == 1)
      continue;
    outside.push_back(name);
  }
  return outside;
}

namespace fx = core::fixtures;
namespace fs = std::filesystem;

TEST(LocalCommunityTest, ALauncherConfiguredFromTheWrittenFilesTrustsEveryDocument) {
#ifndef HALV_TEST_HOOKS
  GTEST_SKIP() << "the community's CA is trusted only with the test hooks";
#endif
  auto community = LocalCommunity::start();
  ASSERT_TRUE(community) << community.error();
  fx::FreshFolder folder("halv-community");
  ASSERT_TRUE((*community)->write_launcher_files(folder.path()));
  // Only what the written files say: the fixtures' own routes of this process are replaced.
  for (const auto& [name, value] : (*community)->launcher_environment(folder.path()))
    ::setenv(name.c_str(), value.c_str(), 1);

  auto config = core::read_launcher_config(fx::read_bytes(folder.path() / "launcher-config.json"));
  ASSERT_TRUE(config) << config.error().text();
  fx::FreshFolder data("halv-community-data");
  auto catalog = core::fetch_catalog(*config, data.path());
  ASSERT_TRUE(catalog) << catalog.error().message;
  ASSERT_EQ(catalog->servers.size(), 2u);
  for (const core::Server& server : catalog->servers) {
    SCOPED_TRACE(server.id);
    auto manifest = core::fetch_pack_manifest(*config, server);
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->manifest.loader_version, (*community)->neoforge().version);
    EXPECT_FALSE(manifest->manifest.files.empty());
  }
  // A catalog published later (as by the next run) is newer, not a rollback.
  (*community)->publish_catalog();
  EXPECT_TRUE(core::fetch_catalog(*config, data.path()));

  auto trust = core::read_updater_trust(fx::read_bytes(folder.path() / "updater-trust.json"));
  ASSERT_TRUE(trust) << trust.error().text();
  auto client = core::build_http_client();
  ASSERT_TRUE(client);
  auto release_text = core::fetch_capped(*client, trust->metadata_url);
  ASSERT_TRUE(release_text) << release_text.error().message;
  auto release = core::verify_launcher_release(*trust, *release_text, HALV_LAUNCHER_VERSION, std::nullopt);
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->version, HALV_LAUNCHER_VERSION);
}

TEST(LocalCommunityTest, AKeptCommunityIsTheSameCommunityOnItsNextRun) {
  fx::FreshFolder state("halv-community-state");
  const core::fixtures::FakeHalvId::KeptSession signed_in{"access-token-of-run-one", "client of run one",
                                                          {"0123456789abcdef0123456789abcdef", "Метро Строитель"}};
  std::string public_key, release_trust, main_envelope;
  {
    auto first = LocalCommunity::start({.state_folder = state.path()});
    ASSERT_TRUE(first) << first.error();
    auto& id = (*first)->halv_id();
    auto accounts = id.accounts();
    ASSERT_FALSE(accounts.empty());
    accounts.front().profile = signed_in.profile;  // renamed during the run
    accounts.push_back({"Newcomer", "pass word\twith tab", {"fedcba9876543210fedcba9876543210", "Newcomer"}});
    ASSERT_TRUE(id.restore(accounts, {signed_in}));
    public_key = (*first)->catalog_signer().public_key();
    release_trust = (*first)->updater_trust_json();
    main_envelope = (*first)->servers().front().manifest_envelope;
    ASSERT_TRUE((*first)->save_state());
  }
  auto second = LocalCommunity::start({.state_folder = state.path()});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->catalog_signer().public_key(), public_key);
  EXPECT_EQ((*second)->updater_trust_json(), release_trust);
  EXPECT_EQ(fx::read_bytes(state.path() / "ca.pem"), (*second)->ca_pem());
  // The unchanged pack is the same signed release, named by its delivery release, as the page's
  // history and mod list name it.
  const CommunityServer& main = (*second)->servers().front();
  EXPECT_EQ(main.release_id, "alpha-73");
  EXPECT_EQ(main.manifest_envelope, main_envelope);
  const auto description = std::find_if(main.manifest.files.begin(), main.manifest.files.end(),
                                        [](const core::PackFile& f) { return f.path == "config/halvenrod-pack.json"; });
  ASSERT_NE(description, main.manifest.files.end());
  const std::string description_text = fmt::format(R"({{"deliveryRelease":{},"packVersion":"0.1.0-alpha.73"}})", main.manifest.sequence);
  EXPECT_EQ(description->sha256, crypto::sha256_hex(description_text));
  EXPECT_EQ(core::release_label(main.manifest.sequence, description_text), "0.1.0-alpha.73");
  auto& id = (*second)->halv_id();
  EXPECT_EQ(id.session_owner(signed_in.access_token), signed_in.profile);
  EXPECT_EQ(id.accounts().front().profile, signed_in.profile);
  auto newcomer = id.account("Newcomer");
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(newcomer->password, "pass word\twith tab");
  for (const auto& demo : demo_accounts()) EXPECT_TRUE(id.account(demo.username)) << demo.username;
}

// The header fields a launcher reads in a skin, then filler up to `size` bytes.
std::string skin_png(std::uint32_t height, std::size_t size) {
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x40", 20);
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((height >> shift) & 0xff);
  out.resize(size, 'x');
  return out;
}

// A launcher's configuration from the files the community writes, with its routes and CA.
core::LauncherConfig configure_launcher(const LocalCommunity& community, const fx::FreshFolder& folder) {
  EXPECT_TRUE(community.write_launcher_files(folder.path()));
  for (const auto& [name, value] : community.launcher_environment(folder.path())) ::setenv(name.c_str(), value.c_str(), 1);
  auto config = core::read_launcher_config(fx::read_bytes(folder.path() / "launcher-config.json"));
  EXPECT_TRUE(config) << config.error().text();
  return config.value_or(core::LauncherConfig{});
}

// A demo account signed in from a launcher of its own, as the player would.
struct Player {
  explicit Player(const core::LauncherConfig& given) : config(given) {}
  core::AccountContext context() { return {config, cache, store}; }
  core::LauncherConfig config;
  core::SessionCache cache;
  platform::MemoryCredentialStore store;
};

TEST(LocalCommunityTest, EveryAccountsSkinIsThereOnTheNextRun) {
#ifndef HALV_TEST_HOOKS
  GTEST_SKIP() << "the community's CA is trusted only with the test hooks";
#endif
  fx::FreshFolder state("halv-community-state");
  const auto& demo = demo_accounts();
  ASSERT_GE(demo.size(), 3u);
  // Two accounts each with a skin of their own, a third that went back to the standard one.
  const std::pair<std::string, std::string> uploads[] = {{skin_png(64, 120), "slim"}, {skin_png(32, 90), "classic"},
                                                         {skin_png(64, 60), "classic"}};
  std::vector<core::SkinView> seen;
  {
    auto first = LocalCommunity::start({.state_folder = state.path()});
    ASSERT_TRUE(first) << first.error();
    fx::FreshFolder files("halv-community-files");
    const core::LauncherConfig config = configure_launcher(**first, files);
    for (std::size_t i = 0; i < 3; ++i) {
      Player player(config);
      auto signed_in = core::sign_in_with_password(player.context(), demo[i].username, demo[i].password);
    ASSERT_TRUE(signed_in) << signed_in.error();
      auto uploaded = core::run_skin_upload(player.context(), crypto::base64_encode(uploads[i].first), uploads[i].second);
      ASSERT_TRUE(uploaded) << uploaded.error();
      if (i == 2) uploaded = core::run_skin_command(player.context(), core::SkinAction::Reset);
      ASSERT_TRUE(uploaded) << uploaded.error();
      seen.push_back(*uploaded);
    }
    EXPECT_EQ(seen[0].preview_data_url, "data:image/png;base64," + crypto::base64_encode(uploads[0].first));
    EXPECT_FALSE(seen[2].has_skin);
    ASSERT_TRUE((*first)->save_state());
  }
  auto second = LocalCommunity::start({.state_folder = state.path()});
  ASSERT_TRUE(second) << second.error();
  fx::FreshFolder files("halv-community-files");
  const core::LauncherConfig config = configure_launcher(**second, files);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(demo[i].username);
    Player player(config);
    auto signed_in = core::sign_in_with_password(player.context(), demo[i].username, demo[i].password);
    ASSERT_TRUE(signed_in) << signed_in.error();
    auto kept = core::run_skin_command(player.context(), core::SkinAction::Get);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, seen[i]);
  }
}

// An upload the launcher would never send (not a PNG skin, or over its size) is refused as the
// skin service refuses a bad image, and the account keeps the skin it had, in the running
// community and on disk: a stand-in that stored it would write states it cannot read back.
TEST(LocalCommunityTest, AnUploadTheLauncherWouldNotSendIsRefusedAndTheSkinKept) {
#ifndef HALV_TEST_HOOKS
  GTEST_SKIP() << "the community's CA is trusted only with the test hooks";
#endif
  fx::FreshFolder state("halv-community-state");
  const fs::path file = state.path() / "community-state.txt";
  auto community = LocalCommunity::start({.state_folder = state.path()});
  ASSERT_TRUE(community) << community.error();
  fx::FreshFolder files("halv-community-files");
  Player player(configure_launcher(**community, files));
  const DemoAccount& demo = demo_accounts().front();
  auto signed_in = core::sign_in_with_password(player.context(), demo.username, demo.password);
  ASSERT_TRUE(signed_in) << signed_in.error();
  const core::Session session = player.cache.lock()->value();
  auto had = core::upload_skin_image(player.config, session, crypto::base64_encode(skin_png(64, 120)), "slim");
  ASSERT_TRUE(had) << had.error().message;
  const std::string kept = crypto::sha256_hex(fx::read_bytes(file));

  const std::string png = crypto::base64_encode(skin_png(64, 100));  // ends in "=="
  const struct {
    const char* name;
    std::string image;
    std::string variant;
    int status;
  } cases[] = {
      {"text that is not a PNG", crypto::base64_encode("skin of the demo"), "slim", 400},
      {"a PNG-headed file over 64 KB", crypto::base64_encode(skin_png(64, 65537)), "classic", 413},
      {"an image text over the limit", crypto::base64_encode(skin_png(64, 1 << 20)), "classic", 413},
      {"64 by 32 with slim arms", crypto::base64_encode(skin_png(32, 90)), "slim", 400},
      {"base64 without its padding", png.substr(0, png.find('=')), "classic", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    json::Writer(body).begin_object().key("image").string(c.image).key("variant").string(c.variant).end_object();
    auto uploaded = core::skin_request(player.config, session, http::Method::Post, body);
    EXPECT_FALSE(uploaded.has_value());
    if (!uploaded) {
      EXPECT_EQ(uploaded.error().message, core::kSkinRejected);
      EXPECT_TRUE(uploaded.error().detail.starts_with(fmt::format("HTTP {} ", c.status))) << uploaded.error().detail;
    }
  }
  auto now = core::skin_request(player.config, session, http::Method::Get);
  ASSERT_TRUE(now) << now.error().message;
  EXPECT_EQ(*now, *had);
  EXPECT_EQ(crypto::sha256_hex(fx::read_bytes(file)), kept);
}

// A change that would make the state file larger than a start reads back is refused like one
// that cannot be written: undone, the file left as it was, and the next start reads it.
TEST(LocalCommunityTest, AChangeThatWouldPassTheStateLimitIsRefusedAndTheStateStaysReadable) {
#ifndef HALV_TEST_HOOKS
  GTEST_SKIP() << "the community's CA is trusted only with the test hooks";
#endif
  fx::FreshFolder state("halv-community-state");
  const fs::path file = state.path() / "community-state.txt";
  {
    auto first = LocalCommunity::start({.state_folder = state.path()});
    ASSERT_TRUE(first) << first.error();
  }
  // Room for a session or two, not for a skin.
  const LocalCommunityOptions options{.state_folder = state.path(), .state_limit = fs::file_size(file) + 4096};
  const DemoAccount& demo = demo_accounts().front();
  std::string token;
  {
    auto community = LocalCommunity::start(options);
    ASSERT_TRUE(community) << community.error();
    fx::FreshFolder files("halv-community-files");
    Player player(configure_launcher(**community, files));
    auto signed_in = core::sign_in_with_password(player.context(), demo.username, demo.password);
    ASSERT_TRUE(signed_in) << signed_in.error();
    const core::Session session = player.cache.lock()->value();
    token = session.access_token;
    // The file's digest: a refused change that got in would be some 60 KB to print.
    const std::string kept = crypto::sha256_hex(fx::read_bytes(file));
    auto uploaded =
        core::upload_skin_image(player.config, session, crypto::base64_encode(skin_png(64, 60000)), "classic");
    EXPECT_FALSE(uploaded.has_value());
    if (!uploaded) {
      EXPECT_EQ(uploaded.error().message, core::kSkinServiceUnavailable);
      EXPECT_TRUE(uploaded.error().detail.starts_with("HTTP 503 ")) << uploaded.error().detail;
    }
    EXPECT_EQ(crypto::sha256_hex(fx::read_bytes(file)), kept);
    auto now = core::skin_request(player.config, session, http::Method::Get);
    ASSERT_TRUE(now) << now.error().message;
    EXPECT_FALSE(now->has_skin);
  }
  EXPECT_LE(fx::read_bytes(file).size(), options.state_limit);
  auto next = LocalCommunity::start(options);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE((*next)->halv_id().session_owner(token));
  const auto skin = (*next)->halv_id().skin((*next)->halv_id().account(demo.username)->profile.id);
  EXPECT_FALSE(skin && skin->has_skin);
}

using community::testing::kept_sessions;

// Launchers that sign in, then refresh, all at the same moment, round after round: each change
// is written by its own request's thread. Once a round's answers are in, the state on disk holds
// each launcher's session and none that a refresh replaced (an older state saved over a newer
// one, or two saves mixed, would lose one), and a community started over it after the first
// one went without a save of its own (as when killed) knows them.
TEST(LocalCommunityTest, TheStateOnDiskHoldsEverySessionAnsweredWhileManyChangeAtOnce) {
#ifndef HALV_TEST_HOOKS
  GTEST_SKIP() << "the community's CA is trusted only with the test hooks";
#endif
  fx::FreshFolder state("halv-community-state");
  constexpr std::size_t kLaunchers = 8;
  constexpr std::size_t kRounds = 12;  // a sign-in, then refreshes
  const auto& demo = demo_accounts();
  std::vector<std::string> current(kLaunchers);  // each launcher's session after the last round
  std::vector<std::string> failures(kLaunchers);
  {
    auto first = LocalCommunity::start({.state_folder = state.path()});
    ASSERT_TRUE(first) << first.error();
    fx::FreshFolder files("halv-community-files");
    const core::LauncherConfig config = configure_launcher(**first, files);
    // The launchers and this thread: every round starts together, and is looked at once all answered.
    std::barrier round(kLaunchers + 1);
    std::vector<std::thread> launchers;
    for (std::size_t i = 0; i < kLaunchers; ++i) {
      launchers.emplace_back([&, i] {
        Player player(config);
        const DemoAccount& account = demo[i % demo.size()];
        for (std::size_t r = 0; r < kRounds; ++r) {
          round.arrive_and_wait();
          if (failures[i].empty()) {
            if (r == 0) {
              auto signed_in = core::sign_in_with_password(player.context(), account.username, account.password);
              if (signed_in)
                current[i] = player.cache.lock()->value().access_token;
              else
                failures[i] = "sign-in: " + signed_in.error();
            } else {
              auto refreshed = core::refresh_session(player.context());
              if (refreshed)
                current[i] = refreshed->access_token;
              else
                failures[i] = "refresh: " + refreshed.error();
            }
          }
          round.arrive_and_wait();
        }
      });
    }
    for (std::size_t r = 0; r < kRounds; ++r) {
      round.arrive_and_wait();
      round.arrive_and_wait();
      SCOPED_TRACE(fmt::format("round {}", r));
      const std::set<std::string> answered(current.begin(), current.end());
      EXPECT_EQ(kept_sessions(state.path() / "community-state.txt"), answered);
    }
    for (std::thread& launcher : launchers) launcher.join();
  }
  for (const std::string& failure : failures) ASSERT_EQ(failure, "");
  auto second = LocalCommunity::start({.state_folder = state.path()});
  ASSERT_TRUE(second) << second.error();
  for (const std::string& token : current) EXPECT_TRUE((*second)->halv_id().session_owner(token));
}

TEST(LocalCommunityTest, TheStatusProbeFindsEveryServiceUpUntilTheCommunityStops) {
#ifndef HALV_TEST_HOOKS
  GTEST_SKIP() << "the probe reaches the community only with the test hooks";
#endif
  auto community = LocalCommunity::start();
  ASSERT_TRUE(community) << community.error();
  fx::FreshFolder files("halv-community-files");
  const core::LauncherConfig config = configure_launcher(**community, files);
  const core::ProbeTargets targets = core::builtin_probe_targets();
  auto up = core::probe_services(config, false, targets);
  ASSERT_TRUE(up);
  EXPECT_TRUE(up->game);
  EXPECT_TRUE(up->account);
  EXPECT_TRUE(up->downloads);

  // The community's own hooks go with it and take the launcher's routes along: the probes keep
  // them, to ports where nothing answers now.
  const std::string routes = (*community)->connect_to();
  community->reset();
  platform::testing::ScopedEnv still_routed("HALV_TEST_CONNECT_TO", routes);
  auto down = core::probe_services(config, false, targets);
  ASSERT_TRUE(down);
  EXPECT_FALSE(down->game);
  EXPECT_FALSE(down->account);
  EXPECT_FALSE(down->downloads);
  EXPECT_EQ(outside_lookups(), std::vector<std::string>{});
}

// A state kept while the community served other packs (or from before it recorded them) must
// not keep their sequence: a launcher that installed the old pack would take the changed one
// under the same sequence for a rollback.
TEST(LocalCommunityTest, AKeptSequenceOfOtherPacksIsSignedAgainAsANewRelease) {
  fx::FreshFolder state("halv-community-state");
  {
    auto first = LocalCommunity::start({.state_folder = state.path()});
    ASSERT_TRUE(first) << first.error();
  }
  const std::string kept = fx::read_bytes(state.path() / "community-state.txt");
  constexpr std::uint64_t kEarlier = 1000;  // long past, but not near its expiry for the check below
  const struct {
    const char* name;
    std::string releases_line;
    bool kept;
  } cases[] = {
      {"the same packs", "pack-releases alpha-73,alpha-3\n", true},
      {"an earlier main pack", "pack-releases alpha-14,alpha-3\n", false},
      {"a state from before the record", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The kept records with their pack lines replaced.
    std::string text;
    std::istringstream lines(kept);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("pack-") || line.starts_with("halvenrod-community-state ") || line.starts_with("end ")) continue;
      text += line + "\n";
    }
    const std::uint64_t sequence = core::unix_seconds_now() - kEarlier;
    fx::write_bytes(state.path() / "community-state.txt",
                    sealed_state(fmt::format("pack-sequence {}\n{}", sequence, c.releases_line) + text));
    auto next = LocalCommunity::start({.state_folder = state.path()});
    ASSERT_TRUE(next) << next.error();
    const std::uint64_t served = (*next)->servers().front().manifest.sequence;
    if (c.kept)
      EXPECT_EQ(served, sequence);
    else
      EXPECT_GT(served, sequence);
  }
}

TEST(LocalCommunityTest, ADamagedStateIsRefusedWithWhereToStartAfresh) {
  fx::FreshFolder state("halv-community-state");
  fx::write_bytes(state.path() / "community-state.txt", "pack-sequence soon\n");
  auto community = LocalCommunity::start({.state_folder = state.path()});
  ASSERT_FALSE(community);
  EXPECT_NE(community.error().find(state.path().string()), std::string::npos) << community.error();
}

}  // namespace
}  // namespace halvenrod::community
