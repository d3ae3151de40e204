#include "community/local_community.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "common/crypto/ed25519.hpp"
#include "core/catalog/catalog.hpp"
#include "core/fixtures/fake_game.hpp"
#include "core/testing/stand_in_agent.hpp"
#include "core/launcher_update/release.hpp"
#include "state_file.hpp"
#include "tessellark/records/version_metadata.hpp"
#include "testsupport/test_ca.hpp"

namespace halvenrod::community {

struct LocalCommunity::Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // Never forever: a test that forgot to release fails on its own deadline instead.
    opened.wait_for(lock, std::chrono::minutes(5), [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

namespace {

namespace ts = testsupport;
namespace tt = tessellark::testing;
namespace fs = std::filesystem;

constexpr std::size_t kBlock = 64 * 1024;
constexpr std::uint64_t kPackLifetime = 30 * 24 * 3600;
constexpr std::string_view kStateFile = "community-state.txt";
constexpr std::string_view kLockFile = "community.lock";
// The packs' releases: the main pack's is the one the page's history and mod list name. A kept
// pack sequence holds only while these stay the same, since a changed pack under an unchanged
// sequence would be refused by a launcher that installed the old one.
constexpr std::string_view kMainRelease = "alpha-73";
constexpr std::string_view kCreativeRelease = "alpha-3";

std::string pack_releases() { return fmt::format("{},{}", kMainRelease, kCreativeRelease); }

// Content that differs per seed and is the same on every run, so a pack installed by an
// earlier run stays valid.
// Each step appends the digest of everything before it; a running digest keeps that linear in
// the size (hashing the whole text again at each step took seconds at every start).
std::string filler(std::string_view seed, std::size_t size) {
  std::string out(seed);
  out += '\n';
  crypto::Hasher running(crypto::DigestAlgorithm::Sha256);
  running.update(out);
  while (out.size() < size) {
    const std::string step = running.so_far().hex();
    running.update(step);
    out += step;
  }
  out.resize(size);
  return out;
}

std::string jar(std::string_view mod_id, std::string_view name, std::size_t padding) {
  return tt::zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                        {"META-INF/neoforge.mods.toml",
                         fmt::format("modLoader=\"javafml\"\nloaderVersion=\"[4,)\"\nlicense=\"MIT\"\n[[mods]]\n"
                                     "modId=\"{}\"\ndisplayName=\"{}\"\nversion=\"1.0.0\"\n",
                                     mod_id, name)},
                        {fmt::format("assets/{}/data.bin", mod_id), filler(mod_id, padding)}});
}

std::string quote_for_shell(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::expected<void, std::string> write_text(const fs::path& file, std::string_view text, fs::perms mode) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return std::unexpected("cannot write " + file.string());
  std::error_code ec;
  fs::permissions(file, mode, ec);
  if (ec) return std::unexpected("cannot set the mode of " + file.string() + ": " + ec.message());
  return {};
}

std::string b64(std::string_view text) { return crypto::base64_encode(text); }

std::optional<std::string> unb64(std::string_view text) {
  auto bytes = crypto::base64_decode_standard(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(std::move(word));
  return out;
}

std::string seed_text(const core::fixtures::TestSigner& signer) {
  const auto seed = signer.pair.seed();
  return crypto::base64_encode(crypto::ByteView(seed));
}

std::optional<core::fixtures::TestSigner> signer_from(std::string_view text) {
  auto bytes = crypto::base64_decode_standard(text);
  if (!bytes || bytes->size() != crypto::Ed25519Seed{}.size()) return std::nullopt;
  crypto::Ed25519Seed seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  return core::fixtures::TestSigner{crypto::ed25519_from_seed(seed)};
}

}  // namespace

const std::vector<DemoAccount>& demo_accounts() {
  static const std::vector<DemoAccount> accounts = {
      {"HalvDemo", "halvenrod-demo"},
      {"Metro_Builder", "halvenrod-metro"},
      {"Expedition7", "halvenrod-north"},
  };
  return accounts;
}

std::expected<std::unique_ptr<LocalCommunity>, std::string> LocalCommunity::start(LocalCommunityOptions options) {
  std::unique_ptr<LocalCommunity> c(new LocalCommunity());
  c->options_ = options;
  // Two communities over one state would each write theirs, the last one erasing the sessions
  // of the other.
  if (!options.state_folder.empty()) {
    std::error_code ec;
    const fs::path folder = fs::absolute(options.state_folder, ec);
    if (!ec) fs::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot create " + options.state_folder.string() + ": " + ec.message());
    // Keys and passwords lie inside; a folder of another owner keeps the mode it has.
    fs::permissions(folder, fs::perms::owner_all, ec);
    auto lock = platform::FileLock::try_lock(folder / kLockFile);
    if (!lock && lock.error().is(platform::ErrorKind::WouldBlock))
      return std::unexpected(fmt::format("another community is running over {}: only one at a time may keep it",
                                         options.state_folder.string()));
    if (!lock) return std::unexpected(fmt::format("cannot lock {}: {}", (folder / kLockFile).string(), lock.error().message));
    c->state_lock_ = std::move(*lock);
    auto file = StateFile::open(folder, kStateFile, options.state_limit);
    if (!file) return std::unexpected(file.error());
    c->state_file_ = std::move(*file);
  }
  c->gate_ = std::make_shared<Gate>();
  if (!options.hold_pack) c->gate_->release();
  auto ca = options.state_folder.empty() ? ts::TestCa::shared() : ts::TestCa::share_kept(options.state_folder);
  if (!ca) return std::unexpected("test CA: " + ca.error());
  c->ca_pem_ = (*ca)->cert_pem();

  ts::ServerOptions files_options;
  files_options.extra_names = {std::string(kFilesHost)};
  auto files = ts::Server::start(files_options);
  if (!files) return std::unexpected("download service: " + files.error());
  c->files_ = std::move(*files);

  auto halv_id = core::fixtures::FakeHalvId::start();
  if (!halv_id) return std::unexpected("HALV ID: " + halv_id.error());
  c->halv_id_ = std::move(*halv_id);
  // The catalog's and the release document's sequences grow from run to run: a launcher that
  // kept the last run's takes this run's as newer, never as a rollback. The packs keep theirs
  // (unchanged packs are the same signed release) until their manifests near their expiry.
  c->sequence_ = core::unix_seconds_now();
  c->pack_sequence_ = c->sequence_;
  if (auto loaded = c->load_state(); !loaded) return std::unexpected(loaded.error());
  for (const DemoAccount& account : demo_accounts()) {
    if (c->halv_id_->account(account.username)) continue;
    if (auto added = c->halv_id_->add_account(account.username, account.password); !added)
      return std::unexpected(added.error());
  }

  auto browser = ts::Server::start();
  if (!browser) return std::unexpected("browser: " + browser.error());
  c->browser_ = std::move(*browser);
  core::fixtures::FakeHalvId* id = c->halv_id_.get();
  c->browser_->on("POST", "/open", [id](const ts::RecordedRequest& request) {
    auto opened = id->open_in_browser(request.body);
    return opened ? ts::Reply::text(200, "ok\n") : ts::Reply::text(502, opened.error() + "\n");
  });
  c->browser_->on("POST", "/release-pack", [gate = c->gate_](const ts::RecordedRequest&) {
    gate->release();
    return ts::Reply::text(200, "ok\n");
  });

  // The game server as far as the launcher's status line asks: its status answer, nothing of the game.
  auto game_status = GameStatusStandIn::start(
      R"({"version":{"name":"1.21.1","protocol":767},"players":{"max":20,"online":0},)"
      R"("description":{"text":"HALVENROD · локальный сервер"}})");
  if (!game_status) return std::unexpected("game server: " + game_status.error());
  c->game_status_ = std::move(*game_status);

  auto mirror = tt::GameMirror::start();
  if (!mirror) return std::unexpected("game mirror: " + mirror.error());
  c->mirror_ = std::move(*mirror);
  const std::string loader_version = "21.1.77";
  if (auto served = c->serve_game(loader_version); !served) return std::unexpected(served.error());

  // Each pack's display version is the one the launcher gives its catalog release
  // ("alpha-N" is "0.1.0-alpha.N"), so an installed pack reads as the catalog's release.
  c->servers_.push_back(c->serve_pack("main", "Выживание · Метро", std::string(kMainRelease),
                                      {{"mods/halvenrod-core.jar", jar("halvenrod_core", "HALVENROD Core", 300 * 1024)},
                                       {"mods/metro-rails.jar", jar("metro_rails", "Metro Rails", 420 * 1024)},
                                       {"mods/expedition-maps.jar", jar("expedition_maps", "Expedition Maps", 260 * 1024)},
                                       {"config/halvenrod-pack.json", c->pack_description("0.1.0-alpha.73")},
                                       {"config/metro-rails.toml", "[trains]\nmaxCars = 8\n"},
                                       {"shaderpacks/halvenrod-night.zip",
                                        tt::zip_bytes({{"shaders/shaders.properties", "night=true\n"},
                                                       {"shaders/noise.bin", filler("night", 180 * 1024)}})}}));
  c->servers_.push_back(c->serve_pack("creative", "Творческий", std::string(kCreativeRelease),
                                      {{"mods/halvenrod-core.jar", jar("halvenrod_core", "HALVENROD Core", 300 * 1024)},
                                       {"config/halvenrod-pack.json", c->pack_description("0.1.0-alpha.3")}}));
  if (auto saved = c->save_state(); !saved) return std::unexpected(saved.error());
  // From here on each sign-in, refresh, sign-out, registration, rename and skin is on disk
  // before its answer leaves: a community killed outright (the OOM killer, a power cut) must
  // not forget a session the launcher already holds. One that cannot be written is not made,
  // and the launcher hears that the service cannot do it for now (503), to try again later.
  if (c->state_file_) {
    c->halv_id_->on_kept_change([community = c.get()](const core::fixtures::FakeHalvId::Kept& kept) {
      auto saved = community->keep(kept);
      if (!saved) fmt::print(stderr, "local community: {}; the change is refused\n", saved.error());
      return saved;
    });
  }
  c->publish_catalog();
  c->serve_release();

  std::vector<std::string> routes{ts::ScopedTestHooks::route(kFilesHost, 443, *c->files_),
                                  ts::ScopedTestHooks::route(core::fixtures::FakeHalvId::kHost, 443, c->halv_id_->server())};
  for (std::string_view host : tt::kMirrorHosts) routes.push_back(ts::ScopedTestHooks::route(host, 443, c->mirror_->server()));
  for (const std::string& route : routes) c->connect_to_ += (c->connect_to_.empty() ? "" : ",") + route;
  return c;
}

LocalCommunity::~LocalCommunity() {
  // A held answer must not keep a server's thread from ending.
  if (gate_) gate_->release();
  // The account service saves through this community: it ends first, with the browser that
  // drives it, while everything a save reads is still here.
  browser_.reset();
  halv_id_.reset();
}

void LocalCommunity::release_pack() { gate_->release(); }

std::string LocalCommunity::release_url() const { return browser_->url("/release-pack"); }

std::expected<void, std::string> LocalCommunity::serve_game(std::string_view loader_version) {
  tessellark::VersionMetadata metadata;
  try {
    // The game's client jar is the fake game, whose main class stands where NeoForge's
    // launch target is expected.
    metadata = core::fixtures::with_fake_game(*mirror_, mirror_->mirror_version(tt::GameMirror::real_version("1.21.1.json")));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the game's version document: ") + e.what());
  }
  mirror_->mirror_runtime();
  if (auto listed = mirror_->list_version(metadata); !listed) {
    return std::unexpected("the game's version document: " + listed.error());
  }
  try {
    neoforge_ = tt::serve_fake_neoforge(*mirror_, {.version = std::string(loader_version)});
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the NeoForge installer: ") + e.what());
  }
  return {};
}

CommunityServer LocalCommunity::serve_pack(std::string id, std::string name, std::string release_id,
                                           const std::vector<std::pair<std::string, std::string>>& files) {
  core::Manifest m;
  m.schema = 1;
  m.server_id = id;
  m.release_id = release_id;
  m.sequence = pack_sequence_;
  m.expires_at = pack_sequence_ + kPackLifetime;
  m.minecraft = "1.21.1";
  m.loader = "neoforge";
  m.loader_version = neoforge_.version;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [path, content] = files[i];
    core::PackFile f;
    f.path = path;
    f.size = content.size();
    f.sha256 = crypto::sha256_hex(content);
    f.url = *url::parse(fmt::format("https://{}/blobs/{}", kFilesHost, f.sha256));
    ts::Reply reply;
    reply.body = content;
    reply.resource = true;
    reply.etag = "\"" + f.sha256.substr(0, 16) + "\"";
    reply.chunk_size = kBlock;
    reply.delay_between_chunks = options_.pack_block_pause;
    if (m.server_id == "main" && i == files.size() / 2) {
      files_->on("GET", "/blobs/" + f.sha256, [gate = gate_, reply](const ts::RecordedRequest&) {
        gate->wait();
        return reply;
      });
    } else {
      files_->on("GET", "/blobs/" + f.sha256, reply);
    }
    m.files.push_back(std::move(f));
  }
  CommunityServer server{std::move(id), std::move(name), std::move(release_id), std::move(m), {}};
  server.manifest_envelope = catalog_signer_.envelope(core::write_manifest(server.manifest));
  files_->on("GET", "/packs/" + server.id + ".json", ts::Reply::text(200, server.manifest_envelope, "application/json"));
  return server;
}

void LocalCommunity::publish_catalog() {
  ++sequence_;
  std::string list;
  for (const CommunityServer& s : servers_) {
    if (!list.empty()) list += ',';
    list += fmt::format(
        R"({{"id":{},"name":{},"description":{},"tag":{},"address":{},"manifestUrl":{},"manifestSha256":"{}",)"
        R"("releaseId":{},"playable":true,"minecraft":"1.21.1","loaderVersion":{}}})",
        json_text(s.id), json_text(s.name), json_text("Локальный сервер для проб лаунчера"),
        json_text(s.id == "main" ? "new" : "test"), json_text("127.0.0.1:25565"),
        json_text(fmt::format("https://{}/packs/{}.json", kFilesHost, s.id)), crypto::sha256_hex(s.manifest_envelope),
        json_text(s.release_id), json_text(s.manifest.loader_version));
  }
  const std::string catalog = fmt::format(R"({{"schema":1,"sequence":{},"expiresAt":{},"servers":[{}]}})", sequence_,
                                          sequence_ + 30 * 24 * 3600, list);
  files_->on("GET", "/catalog.json", ts::Reply::text(200, catalog_signer_.envelope(catalog), "application/json"));
}

void LocalCommunity::serve_release() {
  // The release this launcher already is: a check finds it up to date.
  const std::string executable = filler("halvenrod launcher release", 64 * 1024);
  const std::string sha = crypto::sha256_hex(executable);
  const std::string path = fmt::format("/launcher/releases/{}-{}.exe", HALV_LAUNCHER_VERSION, sha);
  const std::string release = fmt::format(
      R"({{"schema":1,"product":{},"platform":{},"channel":{},"version":{},"sequence":{},"expiresAt":{},)"
      R"("url":{},"size":{},"sha256":"{}","notes":{}}})",
      json_text(core::kReleaseProduct), json_text(core::kReleasePlatform), json_text(core::kReleaseChannel),
      json_text(HALV_LAUNCHER_VERSION), sequence_, sequence_ + 7 * 24 * 3600,
      json_text(fmt::format("https://{}{}", kFilesHost, path)), executable.size(), sha,
      json_text("Локальная сборка лаунчера"));
  files_->on("GET", std::string(core::kReleaseMetadataPath),
             ts::Reply::text(200, release_signer_.envelope(release), "application/json"));
  ts::Reply binary;
  binary.body = executable;
  binary.resource = true;
  binary.etag = "\"" + sha.substr(0, 16) + "\"";
  files_->on("GET", path, binary);
}

std::string LocalCommunity::pack_description(std::string_view pack_version) const {
  // The release the launcher names the installed pack by, once it matches the manifest.
  return fmt::format(R"({{"deliveryRelease":{},"packVersion":{}}})", pack_sequence_, json_text(pack_version));
}

std::string LocalCommunity::start_afresh() const {
  return fmt::format(
      "; to start afresh, remove {}: the community then forgets its CA and signing keys, its accounts, every "
      "session (each launcher signed in to it is signed out) and the skins",
      options_.state_folder.string());
}

// One record a line: "pack-sequence N", "pack-releases ID,ID", "catalog-key SEED", "release-key SEED",
// "account USER PASSWORD ID NAME", "session ACCESS CLIENT ID NAME" and "skin ID VARIANT PNG"
// (texts and the PNG in base64), inside the state file's form (see StateFile).
std::expected<void, std::string> LocalCommunity::load_state() {
  if (!state_file_) return {};
  auto read = state_file_->read();
  // Only damage is cured by starting afresh: an I/O error is the disk's, and the state may
  // read whole once it is mended.
  if (!read) return std::unexpected(read.error().message + (read.error().damaged ? start_afresh() : ""));
  if (!*read) return {};
  std::vector<core::fixtures::FakeAccount> accounts;
  std::vector<core::fixtures::FakeHalvId::KeptSession> sessions;
  std::vector<std::pair<std::string, core::fixtures::FakeHalvId::Skin>> skins;
  std::optional<std::uint64_t> pack_sequence;
  std::string releases;  // a state from before this record kept other packs
  std::optional<core::fixtures::TestSigner> catalog_signer;
  std::optional<core::fixtures::TestSigner> release_signer;
  const auto damaged = [&](std::string_view cause) {
    return std::unexpected(fmt::format("{} is damaged ({}){}", state_file_->path().string(), cause, start_afresh()));
  };
  std::istringstream in((*read)->text);
  std::size_t number = (*read)->first_line;
  const auto bad_line = [&] { return damaged(fmt::format("line {} is not a record it reads", number)); };
  for (std::string line; std::getline(in, line); ++number) {
    const auto w = words(line);
    if (w.size() == 2 && w[0] == "pack-sequence") {
      std::uint64_t value = 0;
      if (std::from_chars(w[1].data(), w[1].data() + w[1].size(), value).ec != std::errc{}) return bad_line();
      pack_sequence = value;
    } else if (w.size() == 2 && w[0] == "pack-releases") {
      releases = w[1];
    } else if (w.size() == 2 && (w[0] == "catalog-key" || w[0] == "release-key")) {
      auto signer = signer_from(w[1]);
      if (!signer) return bad_line();
      (w[0] == "catalog-key" ? catalog_signer : release_signer) = *signer;
    } else if (w.size() == 5 && (w[0] == "account" || w[0] == "session")) {
      auto first = unb64(w[1]), second = unb64(w[2]), name = unb64(w[4]);
      if (!first || !second || !name) return bad_line();
      core::Profile profile{w[3], *name};
      if (w[0] == "account")
        accounts.push_back({*first, *second, profile});
      else
        sessions.push_back({*first, *second, profile});
    } else if (w.size() == 4 && w[0] == "skin") {
      auto variant = unb64(w[2]), texture = unb64(w[3]);
      if (!variant || !texture || texture->empty()) return bad_line();
      skins.push_back({w[1], {.has_skin = true, .variant = *variant, .texture_path = std::nullopt, .texture = *texture}});
    } else if (!line.empty()) {
      return bad_line();
    }
  }
  if (!pack_sequence || !catalog_signer || !release_signer) return damaged("it lacks the pack sequence or a signing key");
  catalog_signer_ = *catalog_signer;
  release_signer_ = *release_signer;
  // A manifest near its expiry, or a pack that changed, is signed again as a new release.
  if (releases == pack_releases() && *pack_sequence + kPackLifetime / 3 * 2 > sequence_) pack_sequence_ = *pack_sequence;
  return halv_id_->restore(std::move(accounts), sessions, skins);
}

std::expected<void, std::string> LocalCommunity::keep(const core::fixtures::FakeHalvId::Kept& kept) const {
  if (!state_file_) return {};
  std::string text = fmt::format("pack-sequence {}\npack-releases {}\ncatalog-key {}\nrelease-key {}\n", pack_sequence_,
                                 pack_releases(), seed_text(catalog_signer_), seed_text(release_signer_));
  for (const auto& a : kept.accounts)
    text += fmt::format("account {} {} {} {}\n", b64(a.username), b64(a.password), a.profile.id, b64(a.profile.name));
  for (const auto& s : kept.sessions)
    text += fmt::format("session {} {} {} {}\n", b64(s.access_token), b64(s.client_token), s.profile.id,
                        b64(s.profile.name));
  for (const auto& [profile_id, skin] : kept.skins)
    text += fmt::format("skin {} {} {}\n", profile_id, b64(skin.variant.value_or("")), b64(skin.texture));
  return state_file_->write(kept.generation, text);
}

std::expected<void, std::string> LocalCommunity::save_state() const {
  if (!state_file_) return {};
  return keep(halv_id_->kept());
}

std::string LocalCommunity::launcher_config_json() const {
  return fmt::format(
      R"({{"catalogUrl":"https://{0}/catalog.json","authBaseUrl":{1},"publicKey":"{2}",)"
      R"("downloadOrigins":["https://{0}/"],"development":false,"portableData":true,"localClient":true}})",
      kFilesHost, json_text(halv_id_->base_url()), catalog_signer_.public_key());
}

std::string LocalCommunity::updater_trust_json() const {
  return fmt::format(R"({{"metadataUrl":"https://{}{}","publicKey":"{}","installedSequence":1}})", kFilesHost,
                     core::kReleaseMetadataPath, release_signer_.public_key());
}

std::string LocalCommunity::browser_url() const { return browser_->url("/open"); }

const std::string& LocalCommunity::ca_pem() const { return ca_pem_; }

std::string LocalCommunity::connect_to() const { return connect_to_; }

std::vector<std::pair<std::string, std::string>> LocalCommunity::launcher_environment(const fs::path& folder) const {
  return {
      {"HALVENROD_TEST_CONFIG", (folder / "launcher-config.json").string()},
      {"HALVENROD_TEST_UPDATER_TRUST", (folder / "updater-trust.json").string()},
      {"HALV_TEST_CA_FILE", (folder / "ca.pem").string()},
      {"HALVENROD_TEST_AUTH_AGENT", (folder / "auth-agent.jar").string()},
      {"HALV_TEST_CONNECT_TO", connect_to()},
      // The status probe's game server: the stand-in, nothing of the outside world.
      {"HALVENROD_TEST_GAME_SERVER_PORT", std::to_string(game_status_->port())},
  };
}

std::expected<void, std::string> LocalCommunity::write_launcher_files(const fs::path& folder) const {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  const auto shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  if (auto ok = write_text(folder / "launcher-config.json", launcher_config_json(), shared); !ok) return ok;
  if (auto ok = write_text(folder / "updater-trust.json", updater_trust_json(), shared); !ok) return ok;
  if (auto ok = write_text(folder / "ca.pem", ca_pem_, shared); !ok) return ok;
  try {
    // The stand-in for the authentication agent that release builds carry.
    if (auto ok = write_text(folder / "auth-agent.jar", core::testing::stand_in_agent_jar(), shared); !ok) return ok;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the stand-in agent: ") + e.what());
  }
  if (auto ok = write_text(folder / "browser-url", browser_url() + "\n", shared); !ok) return ok;
  if (auto ok = write_text(folder / "release-url", release_url() + "\n", shared); !ok) return ok;
  std::string env;
  for (const auto& [name, value] : launcher_environment(folder)) env += name + "=" + quote_for_shell(value) + "\n";
  return write_text(folder / "launcher.env", env, shared);
}

}  // namespace halvenrod::community
