#pragma once
// A whole game community on 127.0.0.1 for trying the launcher and for its end-to-end tests:
// the download service (signed catalog with two servers, pack manifests, pack files, the
// launcher release document), the fake HALV ID with demo accounts, the game maker's mirror
// with its Java runtime, the NeoForge Maven tree with the stand-in installer, and a game
// server that answers the status line's probe. Every HTTP service speaks TLS under its
// real-looking host name with a certificate of a CA made at start; a launcher built with the test hooks reaches them through the environment that
// `launcher_environment()` lists. Without a state folder, the CA and keys are made at start and every
// run signs anew; with one, the community keeps who it is across runs, as a real one does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "community/game_status_stand_in.hpp"
#include "core/fixtures/fake_halv_id.hpp"
#include "core/fixtures/test_signer.hpp"
#include "core/manifest/manifest.hpp"
#include "platform/file_lock.hpp"
#include "tessellark/testing/fake_neoforge.hpp"
#include "tessellark/testing/game_mirror.hpp"
#include "testsupport/server.hpp"

namespace halvenrod::community {

inline constexpr std::string_view kFilesHost = "files.halvenrod.test";

struct DemoAccount {
  std::string username;
  std::string password;
};

// The accounts every community starts with.
const std::vector<DemoAccount>& demo_accounts();

struct LocalCommunityOptions {
  // A pause between the 64 KiB blocks of each pack file, so that a person (or a screenshot)
  // sees the install progress; zero serves at full speed.
  std::chrono::milliseconds pack_block_pause{0};
  // Holds the answer for one pack file of "main" in the middle of the list until
  // `release_pack()` (or a POST to `release_url()`), so that a test sees the install half way.
  bool hold_pack = false;
  // Where the CA, the signing keys, the packs' release sequence, the accounts and the live sessions are kept
  // (made at the first start, read at the next; see `save_state()`). Empty: nothing is kept. One
  // community at a time holds it (a lock file inside, for its life): a second one fails to start.
  // Each change of the accounts, sessions or skins is kept before the request that made it is
  // answered, so a community killed outright loses none that a launcher was told of; one that
  // cannot be written is not made, and is answered 503 (unable for now: try later). A state
  // that cannot be read whole (an I/O error, a file cut short or changed) stops the start, and
  // the file is left as it is.
  std::filesystem::path state_folder;
  // The most the state file may hold: a start refuses a larger one, so no change is kept that
  // would make it larger (it is refused like one that cannot be written). Far above any state a
  // community keeps (its skins are the largest part), and short of what would exhaust the memory
  // of the machine reading it.
  std::size_t state_limit = std::size_t{64} << 20;
};

class StateFile;

struct CommunityServer {
  std::string id;
  std::string name;
  std::string release_id;
  core::Manifest manifest;
  std::string manifest_envelope;
};

class LocalCommunity {
 public:
  static std::expected<std::unique_ptr<LocalCommunity>, std::string> start(LocalCommunityOptions options = {});
  ~LocalCommunity();
  LocalCommunity(const LocalCommunity&) = delete;
  LocalCommunity& operator=(const LocalCommunity&) = delete;

  // The launcher configuration that trusts this community (catalog, account service, key,
  // download origin), as the JSON text a test-hook build reads from HALVENROD_TEST_CONFIG.
  std::string launcher_config_json() const;
  // The update-trust record naming this community's release document and release key.
  std::string updater_trust_json() const;
  // The CA certificate (PEM) that signed every service's certificate.
  const std::string& ca_pem() const;
  // "host:443:127.0.0.1:port" for every host this community answers, comma-separated: the
  // HALV_TEST_CONNECT_TO of a launcher that should reach it.
  std::string connect_to() const;

  // Where a stand-in for the player's browser posts a sign-in address (the request body): the
  // community confirms the demo account and returns to the launcher, as a browser would.
  std::string browser_url() const;
  // Lets a held pack file go (see LocalCommunityOptions::hold_pack).
  void release_pack();
  std::string release_url() const;

  // Writes "launcher-config.json", "updater-trust.json", "ca.pem", "auth-agent.jar" (the stand-in agent), "browser-url",
  // "release-url" and "launcher.env" (the
  // variables a launcher needs, one NAME=VALUE a line, values single-quoted for the shell)
  // into `folder`; paths inside point at that folder.
  std::expected<void, std::string> write_launcher_files(const std::filesystem::path& folder) const;
  // NAME, VALUE pairs of the launcher's environment, with the files of `folder`.
  std::vector<std::pair<std::string, std::string>> launcher_environment(const std::filesystem::path& folder) const;

  // The services, for tests that script more.
  core::fixtures::FakeHalvId& halv_id() { return *halv_id_; }
  tessellark::testing::GameMirror& mirror() { return *mirror_; }
  testsupport::Server& files() { return *files_; }
  const core::fixtures::TestSigner& catalog_signer() const { return catalog_signer_; }
  const tessellark::testing::FakeNeoForge& neoforge() const { return neoforge_; }
  const std::vector<CommunityServer>& servers() const { return servers_; }

  // Signs and serves a new catalog (a higher sequence) listing `servers()`.
  void publish_catalog();

  // Writes what the state folder keeps (accounts, sessions and skins as they are now) unless
  // that is on disk already; nothing without a state folder.
  std::expected<void, std::string> save_state() const;

 private:
  LocalCommunity() = default;
  std::expected<void, std::string> serve_game(std::string_view loader_version);
  std::expected<void, std::string> load_state();
  // Writes `kept` unless a newer state is on disk already.
  std::expected<void, std::string> keep(const core::fixtures::FakeHalvId::Kept& kept) const;
  // What to tell of a damaged state: how to start afresh, and what that forgets.
  std::string start_afresh() const;
  std::string pack_description(std::string_view pack_version) const;
  CommunityServer serve_pack(std::string id, std::string name, std::string release_id,
                             const std::vector<std::pair<std::string, std::string>>& files);
  void serve_release();

  struct Gate;
  platform::FileLock state_lock_;  // first: held until everything else has gone
  std::unique_ptr<StateFile> state_file_;
  LocalCommunityOptions options_;
  std::shared_ptr<Gate> gate_;
  std::unique_ptr<testsupport::Server> files_;
  std::unique_ptr<core::fixtures::FakeHalvId> halv_id_;
  std::unique_ptr<tessellark::testing::GameMirror> mirror_;
  std::unique_ptr<testsupport::Server> browser_;  // after halv_id_: its handler uses it
  std::unique_ptr<GameStatusStandIn> game_status_;
  tessellark::testing::FakeNeoForge neoforge_;
  core::fixtures::TestSigner catalog_signer_;
  core::fixtures::TestSigner release_signer_;
  std::vector<CommunityServer> servers_;
  std::uint64_t pack_sequence_ = 0;  // of every pack manifest; kept, so a kept pack stays current
  std::uint64_t sequence_ = 0;
  std::string ca_pem_;
  std::string connect_to_;
};

}  // namespace halvenrod::community
