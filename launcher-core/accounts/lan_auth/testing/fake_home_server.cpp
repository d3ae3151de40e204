/*
 * Imitates a home server for tests, on top of a local test server and a fake account service. The
 * four routes share one handler, which first serves replies queued by the test and otherwise plays
 * the real protocol: enrol a key, hand out a challenge, trade a signed challenge for a token,
 * revoke. Devices, tokens and queued replies live in one state object behind a mutex, since
 * requests and test code reach it from different threads. A device must be enrolled before the
 * other routes accept it.
 */
#include "core/fixtures/fake_home_server.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "common/crypto/ed25519.hpp"
#include "common/crypto/random.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace halvenrod::core::fixtures {

using testsupport::Reply;

// The mutex guards all the other members; handle holds it for a whole request, so a test never
// sees a half-applied change.
struct FakeHomeServer::State {
  mutable std::mutex mutex;
  // A revoked entry stays in the map with its flag set, so tests can still list it. The challenge
  // is empty unless one has been issued and not yet used.
  struct Enrolled {
    Device device;
    crypto::Ed25519PublicKey key{};
    std::optional<std::string> challenge;
  };
  std::map<std::string, Enrolled, std::less<>> devices;  // by device id
  // 86400000 ms is 24 hours; a changed value affects later enrolments, not devices already
  // enrolled.
  std::uint64_t trust_ms = 86400000;
  std::vector<std::string> issued;
  // Keyed by request path with its leading "/".
  std::map<std::string, std::deque<Reply>, std::less<>> next;
};

namespace {

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

Reply status_only(int status) { return Reply::text(status, ""); }

// A missing member and one that is not a string both give nullopt, which the handler answers with
// 400.
std::optional<std::string> text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || v->kind() != json::Value::Kind::String) return std::nullopt;
  return std::string(v->str());
}

std::string b64url(crypto::ByteView bytes) { return crypto::base64_encode_url_unpadded(bytes); }

void write_profile_member(json::Writer& w, const Profile& profile) {
  w.key("selectedProfile").begin_object().key("id").string(profile.id).key("name").string(profile.name).end_object();
}

}  // namespace

std::expected<std::unique_ptr<FakeHomeServer>, std::string> FakeHomeServer::start(FakeHalvId& halv, std::uint16_t port) {
  std::unique_ptr<FakeHomeServer> home(new FakeHomeServer());
  home->halv_ = &halv;
  home->port_ = port;
  home->state_ = std::make_shared<State>();
  testsupport::ServerOptions options;
  options.extra_names = {std::string(kHost)};
  auto server = testsupport::Server::start(options);
  if (!server) return std::unexpected(server.error());
  home->server_ = std::move(*server);
  // The handlers keep a raw pointer. It stays valid because the object lives on the heap and its
  // destructor stops the server before the rest goes away.
  FakeHomeServer* self = home.get();
  for (std::string_view route : {"/lan/v1/enroll", "/lan/v1/revoke", "/lan/v1/challenge", "/lan/v1/session"}) {
    // Registered for every method so that handle itself can answer 405 to anything but POST.
    home->server_->on("*", std::string(route), [self](const testsupport::RecordedRequest& r) { return self->handle(r); });
  }
  // Sends both the account service's host and the home host to local servers while this object
  // holds the hooks.
  home->hooks_ = std::make_unique<testsupport::ScopedTestHooks>(
      std::vector<std::string>{testsupport::ScopedTestHooks::route(FakeHalvId::kHost, 443, halv.server()),
                               testsupport::ScopedTestHooks::route(kHost, port, *home->server_)});
  return home;
}

FakeHomeServer::~FakeHomeServer() {
  // The handlers use the state: stop serving first.
  server_.reset();
}

// Gives the normalised form, with a final "/" and without port 443, as the launcher's stored
// origin has it.
std::string FakeHomeServer::origin() const {
  return "https://" + std::string(kHost) + (port_ == 443 ? "" : ":" + std::to_string(port_)) + "/";
}

// The leading comma lets a test splice this member into a configuration after another one.
std::string FakeHomeServer::lan_member(std::string_view server_id) const {
  return R"(,"lan":{"origin":")" + origin() + R"(","serverAddress":"10.0.0.2:25565","serverId":")" +
         std::string(server_id) + R"("})";
}

std::vector<testsupport::RecordedRequest> FakeHomeServer::requests(std::string_view path) const {
  return server_->requests_for(path);
}

// Returns copies in order of device id, revoked devices included.
std::vector<FakeHomeServer::Device> FakeHomeServer::devices() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Device> out;
  for (const auto& [id, enrolled] : state_->devices) out.push_back(enrolled.device);
  return out;
}

std::vector<std::string> FakeHomeServer::issued_tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

void FakeHomeServer::set_trust_ms(std::uint64_t ms) {
  std::lock_guard lock(state_->mutex);
  state_->trust_ms = ms;
}

// The path comes without its leading "/", as in "lan/v1/session". Replies queued for one path are
// used up first in, first out, one per request.
void FakeHomeServer::answer_next(std::string path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->next["/" + path].push_back(std::move(reply));
}

Reply FakeHomeServer::handle(const testsupport::RecordedRequest& request) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // Queued replies win over every check below and leave devices, challenges and issued tokens
  // untouched.
  if (auto it = s.next.find(request.path); it != s.next.end() && !it->second.empty()) {
    Reply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
  }
  if (request.method != "POST") return status_only(405);
  if (request.header("Content-Type") != std::optional<std::string_view>("application/json")) return status_only(415);
  auto parsed = json::parse(request.body);
  if (!parsed || parsed->kind() != json::Value::Kind::Object) return status_only(400);
  const json::Value& body = *parsed;
  const std::uint64_t now = now_ms();

  if (request.path == "/lan/v1/enroll") {
    auto access = text_member(body, "accessToken");
    auto client = text_member(body, "clientToken");
    auto public_key = text_member(body, "publicKey");
    if (!access || !client || !public_key) return status_only(400);
    auto owner = halv_->session_owner(*access);
    if (!owner) return status_only(401);
    auto key_bytes = crypto::base64_decode_url_unpadded(*public_key);
    if (!key_bytes) return status_only(400);
    auto key = crypto::ed25519_public_key_from_bytes(*key_bytes);
    if (!key) return status_only(400);
    const auto digest = crypto::sha256(crypto::ByteView(key->data(), key->size()));
    const std::string id = b64url(crypto::ByteView(digest.data(), digest.size()));
    // The lookup creates an entry for an unknown id, which is why the next test treats an empty
    // device_id as new.
    auto& enrolled = s.devices[id];
    // An active key stays with its account: another account gets 409. The same account renews its
    // trust, and a revoked key may be enrolled again by anyone holding it.
    if (!enrolled.device.device_id.empty() && !enrolled.device.revoked && enrolled.device.profile.id != owner->id) {
      return status_only(409);
    }
    enrolled.key = *key;
    enrolled.device = Device{id, *owner, now + s.trust_ms, false};
    // A renewal cancels a challenge issued before it.
    enrolled.challenge.reset();
    std::string out;
    json::Writer w(out);
    w.begin_object().key("deviceId").string(id);
    write_profile_member(w, *owner);
    w.key("expiresAt").u64(enrolled.device.expires_at).end_object();
    return Reply::text(201, out, "application/json");
  }

  // The remaining routes all name an enrolled device. Unknown and revoked ids get the same 403.
  auto device_id = text_member(body, "deviceId");
  if (!device_id) return status_only(400);
  auto it = s.devices.find(*device_id);
  if (it == s.devices.end() || it->second.device.revoked) return status_only(403);
  State::Enrolled& enrolled = it->second;

  // Handled before the expiry test, so an expired device can still be revoked.
  if (request.path == "/lan/v1/revoke") {
    auto access = text_member(body, "accessToken");
    // The client token only has to be present as a string; the account is decided by the access
    // token.
    if (!access || !text_member(body, "clientToken")) return status_only(400);
    auto owner = halv_->session_owner(*access);
    if (!owner) return status_only(401);
    if (owner->id != enrolled.device.profile.id) return status_only(403);
    enrolled.device.revoked = true;
    return status_only(204);
  }
  // A device is refused from the very millisecond of its expiry, matching the client, which wants
  // an expiry strictly after now.
  if (enrolled.device.expires_at <= now) return status_only(403);
  if (request.path == "/lan/v1/challenge") {
    // A new challenge replaces one still outstanding, so only the latest can be answered. It is
    // reported as valid for 30 seconds.
    enrolled.challenge = b64url(crypto::random_bytes(32));
    std::string out;
    json::Writer w(out);
    w.begin_object().key("challenge").string(*enrolled.challenge).key("expiresAt").u64(now + 30000).end_object();
    return Reply::text(200, out, "application/json");
  }
  // "/lan/v1/session": the outstanding challenge, once, signed over the four lines.
  auto challenge = text_member(body, "challenge");
  auto signature_text = text_member(body, "signature");
  if (!challenge || !signature_text) return status_only(400);
  // The challenge is taken out before it is compared, so a wrong answer or a bad signature uses it
  // up too. A request that lacks a member returns 400 above and leaves it in place.
  const std::optional<std::string> expected = std::exchange(enrolled.challenge, std::nullopt);
  if (!expected || *expected != *challenge) return status_only(403);
  auto signature_bytes = crypto::base64_decode_url_unpadded(*signature_text);
  if (!signature_bytes) return status_only(403);
  auto signature = crypto::ed25519_signature_from_bytes(*signature_bytes);
  std::string origin_line = origin();
  // Drops the final "/" because the signed text holds the bare origin.
  origin_line.pop_back();
  const std::string text = "HALVENROD-LAN-SESSION-V1\n" + origin_line + "\n" + *device_id + "\n" + *challenge;
  if (!signature || !crypto::ed25519_verify(enrolled.key, text, *signature)) return status_only(403);
  s.issued.push_back("HLANV1." + b64url(crypto::random_bytes(24)));
  std::string out;
  json::Writer w(out);
  w.begin_object()
      .key("accessToken")
      .string(s.issued.back())
      .key("clientToken")
      .string(b64url(crypto::random_bytes(16)));
  write_profile_member(w, enrolled.device.profile);
  // A session lasts 30 minutes or until the trust ends, whichever is sooner. With a trust of
  // 600000 ms it ends together with the trust, which the client still accepts.
  w.key("expiresAt").u64(std::min(now + 1800000, enrolled.device.expires_at)).end_object();
  return Reply::text(200, out, "application/json");
}

}  // namespace halvenrod::core::fixtures
