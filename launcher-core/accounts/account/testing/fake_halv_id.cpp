/*
 * Runs a local server that plays the account service: sign-in, refresh, registration, browser
 * flows, renames and skins, all answered from one State behind one mutex. A request passes through
 * handle(), which takes an undo point, lets answer() or handle_profile() change the state, and has
 * keep_or_undo() offer the change to a listener before the reply leaves. Direct changes such as
 * add_account() and restore() take the same undo path. open_in_browser() plays the player's
 * browser and calls the launcher's return address. The state outlives the server, so it can still
 * be read after go_offline().
 */
#include "core/fixtures/fake_halv_id.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <utility>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "common/crypto/random.hpp"
#include "common/crypto/uuid.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/url/url.hpp"

namespace halvenrod::core::fixtures {

// Shared by the connection threads and the calling code. The public methods take the mutex; the
// helpers declared here expect it to be held already, because a std::mutex cannot be locked twice
// by one thread.
struct FakeHalvId::State {
  mutable std::mutex mutex;
  std::vector<FakeAccount> accounts;
  // Whose session a finished browser flow gives out; while unset, the first account is taken.
  std::optional<std::string> browser_account;
  std::size_t token_length = 48;
  struct Issued {
    std::string client_token;
    Profile profile;
    // A revoked session stays in the map, so that revoked() can tell it from a token that was
    // never issued.
    bool revoked = false;
  };
  std::map<std::string, Issued, std::less<>> sessions;
  std::string capabilities = R"({"version":1,"passwordRegistration":true,"discordEnabled":true,"reserveEnabled":true})";
  std::uint64_t expires_in = 120;
  // Open flows by id. A flow stays until it is exchanged or cancelled.
  std::map<std::string, FakeFlow, std::less<>> flows;
  // Prepared replies, keyed by the full request path with its leading slash. Those in `next` are
  // used up one by one and go ahead of the one in `always`.
  std::map<std::string, std::deque<testsupport::Reply>, std::less<>> next;
  std::map<std::string, testsupport::Reply, std::less<>> always;
  bool browser_returns = true;
  bool browser_broken = false;
  std::vector<BrowserVisit> visits;
  bool offline = false;
  bool name_change_allowed = true;
  std::map<std::string, FakeHalvId::Skin, std::less<>> skins;  // by profile id
  std::vector<testsupport::RecordedRequest> log;  // what arrived before going offline
  std::uint64_t generation = 0;  // of the accounts, live sessions and skins: one more at each change
  KeptChangeListener on_kept_change;
  // The texture routes of uploads not yet kept: routed once they are, so an undone upload leaves none.
  std::vector<std::string> texture_routes;

  Kept kept() const;
  Undo undo_point() const;
  void undo(Undo before);
};

// What a change may alter, taken before it, so that one the listener cannot keep is undone
// whole. Copied only when there is a listener: nothing else refuses a change.
struct FakeHalvId::Undo {
  std::uint64_t generation = 0;
  struct Copy {
    std::vector<FakeAccount> accounts;
    std::map<std::string, State::Issued, std::less<>> sessions;
    std::map<std::string, Skin, std::less<>> skins;
    std::map<std::string, FakeFlow, std::less<>> flows;  // an exchange uses its flow up
  };
  std::optional<Copy> copy;
};

// A snapshot of what should survive a restart: revoked sessions are left out, as are skin entries
// without a skin, which a deletion or a mere look at the skin route leaves in the map.
FakeHalvId::Kept FakeHalvId::State::kept() const {
  Kept out{.generation = generation, .accounts = accounts, .sessions = {}, .skins = {}};
  for (const auto& [access, issued] : sessions)
    if (!issued.revoked) out.sessions.push_back({access, issued.client_token, issued.profile});
  for (const auto& [profile_id, skin] : skins)
    if (skin.has_skin) out.skins.emplace_back(profile_id, skin);
  return out;
}

FakeHalvId::Undo FakeHalvId::State::undo_point() const {
  // The generation is recorded even without a listener, since keep_or_undo() compares it to see
  // whether anything changed.
  Undo before{.generation = generation, .copy = std::nullopt};
  if (on_kept_change) before.copy = Undo::Copy{accounts, sessions, skins, flows};
  return before;
}

void FakeHalvId::State::undo(Undo before) {
  generation = before.generation;
  // The paths queued by the refused change must go, or the next change that is kept would route
  // them.
  texture_routes.clear();
  if (!before.copy) return;
  accounts = std::move(before.copy->accounts);
  sessions = std::move(before.copy->sessions);
  skins = std::move(before.copy->skins);
  // Puts back a flow that the refused exchange had erased, so the launcher can try the same
  // exchange again.
  flows = std::move(before.copy->flows);
}

namespace {

using testsupport::Reply;

// Each round adds 64 characters, the unpadded base64 of 48 bytes, and the surplus is cut off: a
// length of 100 takes two rounds, 128 characters, trimmed to 100.
std::string random_token(std::size_t length) {
  std::string token;
  while (token.size() < length) token += crypto::base64_encode_url_unpadded(crypto::random_bytes(48));
  token.resize(length);
  return token;
}

// 32 random bytes give 43 characters of unpadded base64. The URL-safe alphabet lets the result go
// into a query without escaping.
std::string key43() { return crypto::base64_encode_url_unpadded(crypto::random_bytes(32)); }

Reply json_reply(int status, std::string body) {
  Reply reply = Reply::text(status, std::move(body), "application/json");
  return reply;
}

Reply status_only(int status) { return Reply::text(status, ""); }

// A member of another type counts as missing: for {"username":5} the result is empty, and the
// handlers that require the member answer 400.
std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || v->kind() != json::Value::Kind::String) return std::nullopt;
  return std::string(v->str());
}

// The keys must match those of the session table in session.cpp, through which the launcher's
// session type is read.
std::string session_json(const std::string& access, const std::string& client, const Profile& profile) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("accessToken").string(access).key("clientToken").string(client);
  w.key("selectedProfile").begin_object().key("id").string(profile.id).key("name").string(profile.name).end_object();
  w.end_object();
  return out;
}

std::string profile_json(const Profile& profile) {
  std::string out;
  serialize_profile(profile, out);
  return out;
}

// The launcher's checks of a skin before it sends one, as the service applies them: the image
// text at most the padded base64 of 64 KiB, strict standard base64, a PNG of 45 bytes to 64 KiB
// whose IHDR says 64 wide and 64 high (32 high with the classic arms only). Not the launcher's own
// code, which lies above this module. A stand-in that took more would keep what no launcher
// sends: the local community writes each skin into a state it must read back at its next start.
constexpr std::size_t kSkinFileLimit = 65536;
// 65536 bytes make 21846 groups of three, the last one incomplete, and each group takes four
// characters: 87384.
constexpr std::size_t kSkinTextLimit = 87384;

// Reads four bytes, highest first: 00 00 00 40 gives 64. The caller must have made sure that `at`
// + 3 lies within the bytes.
std::uint32_t big_endian(const crypto::Bytes& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

// The file of an upload the launcher would send as `variant` (already "slim" or "classic"), or the
// status the service refuses it with: 413 over the size limit, 400 for anything else.
std::expected<std::string, int> skin_file(std::string_view image, std::string_view variant) {
  // Tested before decoding, so an oversized text costs no decoding work.
  if (image.size() > kSkinTextLimit) return std::unexpected(413);
  auto bytes = crypto::base64_decode_standard(image);
  if (!bytes) return std::unexpected(400);
  // The text limit alone is not enough: 87384 characters without padding decode to 65538 bytes,
  // two over the file limit.
  if (bytes->size() > kSkinFileLimit) return std::unexpected(413);
  static constexpr std::uint8_t kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const crypto::Bytes& b = *bytes;
  // The size test comes first because the tests after it index into the bytes; the height read
  // below reaches byte 23. The chunk name stands at bytes 12 to 15, the width at 16 and the height
  // at 20.
  if (b.size() < 45 || !std::equal(std::begin(kSignature), std::end(kSignature), b.begin()) || b[12] != 'I' ||
      b[13] != 'H' || b[14] != 'D' || b[15] != 'R' || big_endian(b, 16) != 64)
    return std::unexpected(400);
  const std::uint32_t height = big_endian(b, 20);
  // A height of 32 passes with "classic" and fails with "slim"; 64 passes with both.
  if (height != 64 && !(height == 32 && variant == "classic")) return std::unexpected(400);
  return std::string(b.begin(), b.end());
}

// Turns a verifier into the challenge form a flow is opened with. A SHA-256 digest has 32 bytes,
// so the result has 43 characters, the length the "flows" step demands.
std::string s256(std::string_view verifier) {
  const auto digest = crypto::sha256(verifier);
  return crypto::base64_encode_url_unpadded(crypto::ByteView(digest));
}

// One GET over a fresh connection to 127.0.0.1, as a browser sends it.
BrowserVisit browser_get(const std::string& return_uri, const std::string& code) {
  BrowserVisit visit;
  auto address = url::parse(return_uri + "?code=" + code);
  // The socket below connects to the loopback address whatever the URL says, so a URL naming
  // another host, another scheme or no port is refused rather than quietly visited at the wrong
  // place.
  if (!address || address->scheme() != "http" || address->hostname() != "127.0.0.1" || !address->port()) {
    visit.error = "return address is not http://127.0.0.1:<port>/…";
    return visit;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(*address->port());
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // When no socket could be made, connect is not tried, and the descriptor is closed only if there
  // is one.
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    if (fd >= 0) ::close(fd);
    visit.error = "could not connect to the return address";
    return visit;
  }
  const std::string target = address->pathname() + address->search();
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*address->port()) +
                              "\r\nUser-Agent: FakeBrowser\r\nAccept: text/html\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  // Reads until the other side closes, which the "Connection: close" header asks for. An error
  // ends the loop too, and whatever arrived by then is judged below.
  for (;;) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // "HTTP/1.1 " takes 9 characters and the status 3 more, so a shorter answer holds no complete
  // status. From "HTTP/1.1 200 OK" the line below takes "200".
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) {
    visit.error = "no HTTP answer from the return address";
    return visit;
  }
  visit.loopback_status = std::stoi(answer.substr(9, 3));
  // The body starts after the blank line, four characters past its start. An answer without one
  // leaves the visit's body untouched.
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end != std::string::npos) visit.loopback_body = answer.substr(head_end + 4);
  return visit;
}

}  // namespace

// Starts the server, then builds the object around it; a server that cannot start gives its error
// back. The state must exist before the first route is added, because a handler locks the state's
// mutex at once.
std::expected<std::unique_ptr<FakeHalvId>, std::string> FakeHalvId::start() {
  testsupport::ServerOptions options;
  options.extra_names = {std::string(kHost)};
  auto server = testsupport::Server::start(options);
  if (!server) return std::unexpected(std::move(server.error()));
  std::unique_ptr<FakeHalvId> fake(new FakeHalvId());
  fake->server_ = std::move(*server);
  fake->state_ = std::make_shared<State>();
  // Directs connections for the service's host on port 443 to this server, so launcher code can
  // use its normal address.
  fake->hooks_ = std::make_unique<testsupport::ScopedTestHooks>(
      std::vector<std::string>{testsupport::ScopedTestHooks::route(kHost, 443, *fake->server_)});
  // All of these lead to the same handle(). Texture paths are missing here on purpose:
  // keep_or_undo() adds each one when its skin has been kept.
  for (std::string path : {"/auth/authenticate", "/auth/refresh", "/auth/invalidate", "/launcher/capabilities",
                           "/launcher/register", "/launcher/discord/flows", "/launcher/reserve/flows",
                           "/launcher/discord/exchange", "/launcher/reserve/exchange", "/launcher/discord/cancel",
                           "/launcher/reserve/cancel", "/launcher/discord/start", "/launcher/reserve/start",
                           "/launcher/profile/name", "/launcher/skin"}) {
    fake->route(*fake->server_, std::move(path));
  }
  return fake;
}

// The server is passed in, not read from `server_`: an upload adds its texture's route from a
// connection thread, which a concurrent go_offline() may be joining.
void FakeHalvId::route(testsupport::Server& server, std::string path) {
  // Takes any method, since answer() and handle_profile() refuse the wrong ones with 405
  // themselves. The handler holds a plain pointer to this object and a reference to the server, so
  // neither may go away while a request is running.
  server.on("*", std::move(path), [this, &server](const testsupport::RecordedRequest& r) { return handle(r, server); });
}

std::string FakeHalvId::texture_path(std::string_view profile_id) {
  return "/textures/" + std::string(profile_id) + ".png";
}

FakeHalvId::~FakeHalvId() {
  server_.reset();  // joins the connection threads before the state goes
}

std::vector<testsupport::RecordedRequest> FakeHalvId::requests(std::string_view path) const {
  // A running server has the record itself; after go_offline() the copy saved in the state is
  // searched instead.
  if (server_) return server_->requests_for(path);
  std::lock_guard lock(state_->mutex);
  std::vector<testsupport::RecordedRequest> out;
  for (const auto& r : state_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

// Needs a running server. Its record is fetched first, because it goes away with the server. The
// server is then stopped before the mutex is taken: stopping joins the connection threads, and a
// handler waiting for a mutex held here would never finish.
void FakeHalvId::go_offline() {
  auto log = server_->requests();
  server_.reset();
  std::lock_guard lock(state_->mutex);
  state_->log = std::move(log);
  state_->offline = true;
}

std::string FakeHalvId::base_url() const { return "https://" + std::string(kHost) + "/"; }

std::expected<Profile, std::string> FakeHalvId::add_account(std::string username, std::string password,
                                                            std::string profile_id) {
  // An empty id asks for a random one; any other id is used as given.
  if (profile_id.empty()) profile_id = crypto::Uuid::random_v4().to_simple_string();
  // The profile starts with the username as its player name. A later rename changes only the
  // profile, so the player still signs in with the old username.
  Profile profile{std::move(profile_id), username};
  std::lock_guard lock(state_->mutex);
  Undo before = state_->undo_point();
  state_->accounts.push_back({std::move(username), std::move(password), profile});
  ++state_->generation;
  // No server is passed because an account brings no texture path to route. If the listener
  // refuses, the account is gone again and the caller gets the listener's error.
  if (auto kept = keep_or_undo(std::move(before), nullptr); !kept) return std::unexpected(std::move(kept.error()));
  return profile;
}

std::optional<FakeAccount> FakeHalvId::account(std::string_view username) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& a : state_->accounts)
    if (a.username == username) return a;
  return std::nullopt;
}

std::vector<FakeAccount> FakeHalvId::accounts() const {
  std::lock_guard lock(state_->mutex);
  return state_->accounts;
}

FakeHalvId::Kept FakeHalvId::kept() const {
  std::lock_guard lock(state_->mutex);
  return state_->kept();
}

// Replaces the accounts, sessions and skins as a whole; open flows stay as they are. It counts as
// a change, so a listener that is already set is called with the restored state and can refuse it,
// which brings the former state back.
std::expected<void, std::string> FakeHalvId::restore(std::vector<FakeAccount> accounts,
                                                     const std::vector<KeptSession>& sessions,
                                                     const std::vector<std::pair<std::string, Skin>>& skins) {
  std::lock_guard lock(state_->mutex);
  Undo before = state_->undo_point();
  state_->accounts = std::move(accounts);
  state_->sessions.clear();
  for (const KeptSession& kept : sessions)
    state_->sessions.insert_or_assign(kept.access_token, State::Issued{kept.client_token, kept.profile, false});
  state_->skins.clear();
  for (const auto& [profile_id, skin] : skins) {
    Skin& restored = state_->skins[profile_id] = skin;
    // The path is worked out anew from the profile id, so whatever path the given skin carries is
    // ignored.
    restored.texture_path = texture_path(profile_id);
    state_->texture_routes.push_back(*restored.texture_path);
  }
  ++state_->generation;
  // After go_offline() the pointer is null: the state is still restored, but no texture is routed.
  return keep_or_undo(std::move(before), server_.get());
}

// The listener is first called at the next change, not here. It runs with the mutex held, so it
// must not call a method of this object that locks, or it would wait for itself forever.
void FakeHalvId::on_kept_change(KeptChangeListener listener) {
  std::lock_guard lock(state_->mutex);
  state_->on_kept_change = std::move(listener);
}

// Called with the state locked, after what a change did in memory. The listener keeps it with
// the lock still held: a change let out before it is kept could be answered, or overtaken by a
// later one's save, and a kill would then bring back an older state.
std::expected<void, std::string> FakeHalvId::keep_or_undo(Undo before, testsupport::Server* server) {
  State& s = *state_;
  // An unchanged generation means there is nothing to keep, so plain reads and refused requests do
  // not reach the listener.
  if (s.generation != before.generation && s.on_kept_change) {
    if (auto kept = s.on_kept_change(s.kept()); !kept) {
      s.undo(std::move(before));
      return kept;
    }
  }
  // Empties the list while taking it, so the next change does not route the same paths again.
  std::vector<std::string> routes = std::exchange(s.texture_routes, {});
  if (server != nullptr)
    for (std::string& path : routes) route(*server, std::move(path));
  return {};
}

void FakeHalvId::set_browser_account(std::string username) {
  std::lock_guard lock(state_->mutex);
  state_->browser_account = std::move(username);
}

void FakeHalvId::set_access_token_length(std::size_t length) {
  std::lock_guard lock(state_->mutex);
  // Shorter lengths are raised to 8, so 3 gives tokens of 8 characters. Tokens already issued keep
  // their length.
  state_->token_length = std::max<std::size_t>(length, 8);
}

std::optional<Profile> FakeHalvId::session_owner(std::string_view access_token) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sessions.find(access_token);
  if (it == state_->sessions.end() || it->second.revoked) return std::nullopt;
  return it->second.profile;
}

// False for a live token as well as for an unknown one; session_owner() tells those two apart.
bool FakeHalvId::revoked(std::string_view access_token) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->sessions.find(access_token);
  return it != state_->sessions.end() && it->second.revoked;
}

void FakeHalvId::set_name_change_allowed(bool allowed) {
  std::lock_guard lock(state_->mutex);
  state_->name_change_allowed = allowed;
}

// Empty when the profile has no entry at all. After a deletion there is an entry whose has_skin is
// false, so callers should look at that flag as well.
std::optional<FakeHalvId::Skin> FakeHalvId::skin(std::string_view profile_id) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->skins.find(profile_id);
  if (it == state_->skins.end()) return std::nullopt;
  return it->second;
}

// Goes straight to the server and past answer(), so prepared replies and the state play no part.
// Needs a running server.
void FakeHalvId::serve(std::string path, testsupport::Reply reply) { server_->on("GET", std::move(path), std::move(reply)); }

// Called by answer() with the state locked.
testsupport::Reply FakeHalvId::handle_profile(const testsupport::RecordedRequest& request) {
  State& s = *state_;
  // Textures come before the sign-in check and need no token. A route stays after its skin is
  // deleted, so the state decides: without a matching skin the answer is 404.
  if (request.path.starts_with("/textures/")) {
    if (request.method != "GET") return status_only(405);
    for (const auto& [profile_id, skin] : s.skins)
      if (skin.has_skin && skin.texture_path == request.path) return Reply::text(200, skin.texture, "image/png");
    return status_only(404);
  }
  auto bearer = request.header("Authorization");
  if (!bearer || !bearer->starts_with("Bearer ")) return status_only(401);
  // "Bearer " has seven characters; what follows must be the token of a session that is not
  // revoked.
  auto it = s.sessions.find(bearer->substr(7));
  if (it == s.sessions.end() || it->second.revoked) return status_only(401);
  const Profile owner = it->second.profile;

  if (request.path == "/launcher/profile/name") {
    if (request.method == "GET") {
      return json_reply(200, s.name_change_allowed ? R"({"allowed":true})" : R"({"allowed":false})");
    }
    if (request.method != "POST") return status_only(405);
    if (!s.name_change_allowed) return status_only(429);
    auto parsed = json::parse(request.body);
    // The name must be the only member: {"name":"Alex","x":1} is refused with 400.
    if (!parsed || parsed->kind() != json::Value::Kind::Object || parsed->members().size() != 1) return status_only(400);
    auto name = text_member(*parsed, "name");
    if (!name || name->size() < 3 || name->size() > 16) return status_only(400);
    // The player's own entry is skipped, so asking for the name already held succeeds instead of
    // answering 409.
    for (const auto& a : s.accounts)
      if (a.profile.id != owner.id && a.profile.name == *name) return status_only(409);
    Profile renamed{owner.id, *name};
    // The name is stored in the account and again in each session, so both must change together;
    // otherwise a refresh, which copies the profile from the session, would bring the old name
    // back. Skins are keyed by the id and need no change.
    for (auto& a : s.accounts)
      if (a.profile.id == owner.id) a.profile = renamed;
    for (auto& [token, issued] : s.sessions)
      if (issued.profile.id == owner.id) issued.profile = renamed;
    ++s.generation;
    return json_reply(200, profile_json(renamed));
  }

  // Creates an empty entry on first use, even for a GET. That is not counted as a change, and
  // kept() leaves such entries out.
  Skin& skin = s.skins[owner.id];
  if (request.method == "POST") {
    auto parsed = json::parse(request.body);
    if (!parsed || parsed->kind() != json::Value::Kind::Object) return status_only(400);
    auto image = text_member(*parsed, "image");
    auto variant = text_member(*parsed, "variant");
    // A missing variant differs from both words, so it is refused here too and can be read without
    // a check below.
    if (!image || (variant != "slim" && variant != "classic")) return status_only(400);
    auto file = skin_file(*image, *variant);
    if (!file) return status_only(file.error());
    skin = Skin{true, *variant, texture_path(owner.id), std::move(*file)};
    // Only queued here: keep_or_undo() adds the route once the listener has kept the upload.
    s.texture_routes.push_back(*skin.texture_path);
    ++s.generation;
  } else if (request.method == "DELETE") {
    // The empty skin makes the variant and the texture path null in the reply below.
    skin = Skin{};
    ++s.generation;
  } else if (request.method != "GET") {
    return status_only(405);
  }
  // The three methods share this reply, which shows the skin as it stands after the request.
  std::string out;
  json::Writer w(out);
  w.begin_object().key("id").string(owner.id).key("name").string(owner.name).key("hasSkin").boolean(skin.has_skin);
  w.key("variant");
  if (skin.variant) w.string(*skin.variant); else w.null();
  w.key("texturePath");
  if (skin.texture_path) w.string(*skin.texture_path); else w.null();
  w.end_object();
  return json_reply(200, out);
}

void FakeHalvId::set_capabilities(std::string json_text) {
  std::lock_guard lock(state_->mutex);
  state_->capabilities = std::move(json_text);
}

// The number is only reported to the launcher in later flow replies; a flow here does not close
// when it has passed.
void FakeHalvId::set_flow_expires_in(std::uint64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->expires_in = seconds;
}

// Lists the flows still open, in the order of their ids. The ids are random, so this is not the
// order in which they were opened.
std::vector<FakeFlow> FakeHalvId::flows() const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeFlow> out;
  for (const auto& [id, flow] : state_->flows) out.push_back(flow);
  return out;
}

// The path is given without its leading slash, as in "launcher/register". Several replies for one
// path are used in the order they were added.
void FakeHalvId::answer_next(std::string path, testsupport::Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->next["/" + path].push_back(std::move(reply));
}

// Without a reply, the standing answer is removed and the path behaves normally again.
void FakeHalvId::answer_always(std::string path, std::optional<testsupport::Reply> reply) {
  std::lock_guard lock(state_->mutex);
  if (reply) {
    state_->always.insert_or_assign("/" + path, std::move(*reply));
  } else {
    state_->always.erase("/" + path);
  }
}

void FakeHalvId::set_browser_returns(bool returns) {
  std::lock_guard lock(state_->mutex);
  state_->browser_returns = returns;
}

void FakeHalvId::set_browser_broken(bool broken) {
  std::lock_guard lock(state_->mutex);
  state_->browser_broken = broken;
}

std::vector<BrowserVisit> FakeHalvId::browser_visits() const {
  std::lock_guard lock(state_->mutex);
  return state_->visits;
}

// Only a broken browser is reported as an error. A page that does not know its flow, or a failed
// return visit, still counts as opened, and the trouble is recorded in the visit. The mutex is
// released during the visit to the launcher, so that requests the launcher sends here meanwhile
// can be answered.
std::expected<void, std::string> FakeHalvId::open_in_browser(std::string_view url) {
  std::string return_uri;
  std::string code;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->browser_broken) return std::unexpected(std::string("no default browser"));
    BrowserVisit visit;
    visit.url = std::string(url);
    auto address = url::parse(url);
    const std::string prefix = base_url() + "launcher/";
    FakeFlow* flow = nullptr;
    if (address && address->href().rfind(prefix, 0) == 0 && address->query()) {
      // The start page reads its two pairs; the launcher checked them already.
      std::string flow_id, key;
      std::string_view query = *address->query();
      // Splits "flow=A&key=B" at each "&" and then at the first "=". A piece without "=" is
      // skipped, and values are taken as they stand, which suits ids and keys from the URL-safe
      // alphabet.
      while (!query.empty()) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        if (piece.substr(0, eq) == "flow") flow_id = piece.substr(eq + 1);
        if (piece.substr(0, eq) == "key") key = piece.substr(eq + 1);
      }
      auto it = state_->flows.find(flow_id);
      // The id alone does not open the page; the key made with the flow must match as well. The
      // pointer leads into the map and holds only while the mutex does.
      if (it != state_->flows.end() && it->second.key == key) flow = &it->second;
    }
    if (flow == nullptr) {
      visit.error = "the start page does not know this flow";
      state_->visits.push_back(std::move(visit));
      return {};
    }
    // Plays a player who opens the page and never finishes: the visit is recorded, but the flow
    // gets no code.
    if (!state_->browser_returns) {
      state_->visits.push_back(std::move(visit));
      return {};
    }
    // Each visit makes a new code, which replaces that of an earlier visit, so only the latest can
    // be exchanged.
    flow->code = key43();
    // Copied because an exchange may erase the flow as soon as the mutex is released.
    return_uri = flow->return_uri;
    code = *flow->code;
    state_->visits.push_back(std::move(visit));
  }
  // The browser goes back to the launcher on its own time, not inside the opener.
  BrowserVisit back = browser_get(return_uri, code);
  std::lock_guard lock(state_->mutex);
  auto& visit = state_->visits.back();
  visit.loopback_status = back.loopback_status;
  visit.loopback_body = std::move(back.loopback_body);
  visit.error = std::move(back.error);
  return {};
}

// The mutex is held from the undo point to the end, so requests are handled one at a time and an
// undo cannot wipe out another request's change.
testsupport::Reply FakeHalvId::handle(const testsupport::RecordedRequest& request, testsupport::Server& server) {
  std::lock_guard lock(state_->mutex);
  Undo before = state_->undo_point();
  testsupport::Reply reply = answer(request);
  // Kept before the answer leaves: a client never holds a session that is not kept (the local
  // community writes it to disk first), nor is told of a change that was not.
  // 503, unable for now: every way in (sign-in, refresh, exchange, registration) then tells the
  // player to try again later, where a 500 says to some that the service did not confirm it.
  if (!keep_or_undo(std::move(before), &server)) return status_only(503);
  return reply;
}

// Called by handle() with the state locked.
testsupport::Reply FakeHalvId::answer(const testsupport::RecordedRequest& request) {
  State& s = *state_;
  // Prepared replies come before the checks of method, content type and token, and they leave the
  // accounts, sessions and skins alone. A queue that has run empty stays in the map, hence the
  // second test.
  if (auto it = s.next.find(request.path); it != s.next.end() && !it->second.empty()) {
    Reply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
  }
  if (auto it = s.always.find(request.path); it != s.always.end()) return it->second;

  const std::string& path = request.path;
  // These routes accept methods other than POST, so they must branch off before the POST test
  // below.
  if (path == "/launcher/profile/name" || path == "/launcher/skin" || path.starts_with("/textures/")) {
    return handle_profile(request);
  }
  if (path == "/launcher/capabilities") {
    if (request.method != "GET") return status_only(405);
    return json_reply(200, s.capabilities);
  }
  if (request.method != "POST") return status_only(405);
  // The value must match exactly: "application/json; charset=utf-8" gets 415.
  if (request.header("Content-Type") != std::optional<std::string_view>("application/json")) return status_only(415);
  auto parsed = json::parse(request.body);
  if (!parsed || parsed->kind() != json::Value::Kind::Object) return status_only(400);
  const json::Value& body = *parsed;

  // Stores a new session and returns its JSON. Raising the generation makes handle() offer the
  // session to the listener before the client sees the token.
  auto issue = [&](const std::string& client_token, const Profile& profile) {
    std::string access = random_token(s.token_length);
    s.sessions.insert_or_assign(access, State::Issued{client_token, profile, false});
    ++s.generation;
    return session_json(access, client_token, profile);
  };

  if (path == "/auth/authenticate") {
    auto username = text_member(body, "username");
    auto password = text_member(body, "password");
    auto client = text_member(body, "clientToken");
    // The agent must be present, but its content is not looked at.
    const json::Value* agent = body.find("agent");
    if (!username || !password || !client || agent == nullptr) return status_only(400);
    for (const auto& a : s.accounts) {
      if (a.username == *username && a.password == *password) return json_reply(200, issue(*client, a.profile));
    }
    return status_only(401);
  }
  if (path == "/auth/refresh") {
    auto access = text_member(body, "accessToken");
    auto client = text_member(body, "clientToken");
    if (!access || !client) return status_only(400);
    auto it = s.sessions.find(*access);
    // The client token must be the one the session was issued for. The old access token is then
    // revoked, so a second refresh with it gets 401 and the client must go on with the new one.
    if (it == s.sessions.end() || it->second.revoked || it->second.client_token != *client) return status_only(401);
    it->second.revoked = true;
    const Profile profile = it->second.profile;
    return json_reply(200, issue(*client, profile));
  }
  if (path == "/auth/invalidate") {
    auto access = text_member(body, "accessToken");
    auto client = text_member(body, "clientToken");
    if (!access || !client) return status_only(400);
    auto it = s.sessions.find(*access);
    // A session already revoked is accepted again and answers 204, so a repeated sign-out does not
    // fail.
    if (it == s.sessions.end() || it->second.client_token != *client) return status_only(401);
    it->second.revoked = true;
    ++s.generation;
    return status_only(204);
  }
  if (path == "/launcher/register") {
    auto username = text_member(body, "username");
    auto password = text_member(body, "password");
    if (!username || !password) return status_only(400);
    // Compared with usernames, not player names, so a name that a profile took by renaming can
    // still be registered.
    for (const auto& a : s.accounts)
      if (a.username == *username) return status_only(409);
    Profile profile{crypto::Uuid::random_v4().to_string(), *username};
    s.accounts.push_back({*username, *password, profile});
    ++s.generation;
    return json_reply(200, profile_json(profile));
  }

  // Browser flows: "/launcher/<kind>/<step>".
  const std::string kind = path.substr(std::string_view("/launcher/").size(), path.find('/', 10) - 10);
  // For "/launcher/discord/flows" the kind is the text from position 10 up to the next slash,
  // "discord", and the step is what follows the last slash, "flows".
  const std::string step = path.substr(path.rfind('/') + 1);
  if (step == "flows") {
    auto challenge = text_member(body, "challenge");
    auto client = text_member(body, "clientToken");
    auto return_uri = text_member(body, "returnUri");
    const json::Value* version = body.find("version");
    // The challenge must have the 43 characters that s256() yields, and the version must be the
    // unsigned number 2; the text "2" is refused.
    if (!challenge || challenge->size() != 43 || !client || !return_uri || version == nullptr ||
        version->kind() != json::Value::Kind::Unsigned || version->u() != 2) {
      return status_only(400);
    }
    auto purpose = text_member(body, "purpose");
    // Without a purpose the flow is a sign-in. "enroll" is the one word accepted, and it needs the
    // "reserve" kind and a live session, because it adds to an account already signed in.
    const bool enroll = purpose == std::optional<std::string>("enroll");
    if (purpose && !enroll) return status_only(400);
    if (enroll) {
      auto bearer = request.header("Authorization");
      if (kind != "reserve" || !bearer || !bearer->starts_with("Bearer ")) return status_only(401);
      auto it = s.sessions.find(bearer->substr(7));
      if (it == s.sessions.end() || it->second.revoked) return status_only(401);
    }
    // The id names the flow to the launcher, and the key goes only into the address of the start
    // page. The code stays empty until open_in_browser() makes one.
    FakeFlow flow{key43(), kind, *challenge, *client, *return_uri, key43(), enroll, std::nullopt};
    std::string out;
    json::Writer w(out);
    w.begin_object().key("id").string(flow.id);
    w.key("authorizationUrl").string(base_url() + "launcher/" + kind + "/start?flow=" + flow.id + "&key=" + flow.key);
    w.key("expiresIn").u64(s.expires_in).end_object();
    // The generation is left alone because open flows are not part of what is kept, so the
    // listener is not called for them.
    s.flows.insert_or_assign(flow.id, flow);
    return json_reply(200, out);
  }
  if (step == "exchange" || step == "cancel") {
    auto id = text_member(body, "id");
    auto verifier = text_member(body, "verifier");
    if (!id || !verifier) return status_only(400);
    auto it = s.flows.find(*id);
    // An unknown id, a flow already used up and a flow of the other kind all get 410.
    if (it == s.flows.end() || it->second.kind != kind) return status_only(410);
    // Only the launcher that opened the flow knows the verifier behind its challenge.
    if (s256(*verifier) != it->second.challenge) return status_only(400);
    if (step == "cancel") {
      s.flows.erase(it);
      return json_reply(200, "{}");
    }
    auto handoff = text_member(body, "handoff");
    // A request without a handoff only asks how things stand: the flow stays open and the launcher
    // can ask again.
    if (!handoff) return json_reply(200, R"({"status":"pending"})");
    // Fails while the browser has not yet been sent back, and for a wrong code. Both leave the
    // flow open for another try.
    if (!it->second.code || *handoff != *it->second.code) return status_only(400);
    // Copied before the erase, which invalidates the iterator; the purpose and the client token
    // are needed afterwards.
    FakeFlow flow = it->second;
    s.flows.erase(it);
    // An enrolment ends without a session, since the player already has one.
    if (flow.enroll) return json_reply(200, R"({"status":"ready"})");
    const FakeAccount* who = nullptr;
    for (const auto& a : s.accounts) {
      if (!s.browser_account || a.username == *s.browser_account) {
        who = &a;
        break;
      }
    }
    // The flow is used up by now, so after this 409 a second exchange gets 410.
    if (who == nullptr) return status_only(409);
    // The session is already JSON text and is inserted as an object, not as a quoted string.
    return json_reply(200, R"({"status":"ready","session":)" + issue(flow.client_token, who->profile) + "}");
  }
  // A POST to a "start" path ends here, while other methods got 405 above; opening that page is
  // played by open_in_browser() without a request to this server.
  return status_only(404);
}

}  // namespace halvenrod::core::fixtures
