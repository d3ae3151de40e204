/*
 * Opens a play session with the home server by proving possession of the stored device key. The
 * configuration, the key binding and the trust expiry are checked locally first; then one request
 * fetches a challenge and a second returns it signed. Both requests go through the same restricted
 * HTTP client and the same POST helper, and each answer is checked before it is used. The binding,
 * expiry and client helpers also serve enrolment and revocation.
 */
#include "core/lan_auth/lan_session.hpp"

#include <algorithm>
#include <chrono>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "common/crypto/uuid.hpp"
#include "common/json/fields.hpp"
#include "common/json/writer.hpp"
#include "core/config/config_checks.hpp"

namespace halvenrod::core {
namespace {

struct Challenge {
  std::string challenge;
  std::uint64_t expires_at = 0;
};
constexpr auto kChallengeTable = json::table<Challenge>("Challenge", {.array_form = false},
                                                        json::field<&Challenge::challenge>("challenge"),
                                                        json::field<&Challenge::expires_at>("expiresAt"));

struct LanSessionAnswer {
  std::string access_token;
  std::string client_token;
  Profile selected_profile;
  std::uint64_t expires_at = 0;
};
constexpr auto kLanSessionTable = json::table<LanSessionAnswer>(
    "LanSession", {.array_form = false}, json::field<&LanSessionAnswer::access_token>("accessToken"),
    json::field<&LanSessionAnswer::client_token>("clientToken"),
    json::field<&LanSessionAnswer::selected_profile, json::Via<deserialize_profile_slice, write_profile>>(
        "selectedProfile"),
    json::field<&LanSessionAnswer::expires_at>("expiresAt"));

// Accepts 3 to 16 ASCII letters, digits or underscores, so "St" fails on length. The explicit
// ranges keep the result independent of the locale.
bool plain_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// The id is the SHA-256 of the raw public key in unpadded URL-safe base64: 32 bytes give 43
// characters. Anyone holding the public key can recompute it, which is how a record or an
// enrolment answer is tied to its key.
std::string device_id_of(const crypto::Ed25519PublicKey& key) {
  const auto digest = crypto::sha256(crypto::ByteView(key.data(), key.size()));
  return crypto::base64_encode_url_unpadded(crypto::ByteView(digest.data(), digest.size()));
}

// Comparing parsed UUIDs makes letter case and hyphens irrelevant. Text that does not parse never
// matches, not even itself, and neither do two nil ids.
bool same_profile_id(std::string_view a, std::string_view b) {
  auto x = crypto::Uuid::parse(a);
  auto y = crypto::Uuid::parse(b);
  return x && y && !x->is_nil() && *x == *y;
}

CoreResult<void> check_expiry_window(std::uint64_t expires_at_ms, std::uint64_t window_ms, const LanClock& clock) {
  const auto since_epoch = clock();
  // This must come before the unsigned cast, where a negative time would wrap to a huge value.
  if (since_epoch.count() < 0) return std::unexpected(CoreError::invalid(kCheckDeviceClock));
  const auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  // The expiry must lie strictly ahead, and 60000 ms are added to the window for clocks that
  // differ. With a window of 1000, now + 61000 passes and now + 61001 does not.
  if (now < expires_at_ms && expires_at_ms <= now + window_ms + 60000) return {};
  return std::unexpected(CoreError::invalid(kLanExpiryRefused));
}

// Derives the key pair from the seed and returns it only if the record belongs to this
// configuration and this key. The origin is compared as text with the normalised href, so a stored
// origin without its final "/" is refused. The expiry is not covered; callers that care call
// check_expiry_window as well.
CoreResult<crypto::Ed25519KeyPair> check_device_binding(const LanDevice& device, const LanConfig& lan) {
  const auto keys = crypto::ed25519_from_seed(device.seed);
  auto id = crypto::Uuid::parse(device.selected_profile.id);
  if (device.origin != lan.origin.href() || device.device_id != device_id_of(keys.public_key) || !id || id->is_nil() ||
      !plain_name(device.selected_profile.name)) {
    return std::unexpected(CoreError::invalid(kDeviceBindingMismatch));
  }
  return keys;
}

CoreResult<http::Client> home_server_client(const LanConfig& lan) {
  if (auto valid = validate_lan_config(lan); !valid) return std::unexpected(std::move(valid.error()));
  const auto& o = lan.server_address.octets;
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(4);
  options.total_timeout = std::chrono::seconds(12);
  // Requests carry tokens or signatures, so they are not passed on to wherever a redirect points.
  options.max_redirects = 0;
  options.proxy = http::ProxyPolicy::None;
  // Ties the origin's host and port to the configured IPv4 address. The port is the origin's, 443
  // if it has none, and not the one in server_address.
  options.pinned.push_back({lan.origin.hostname(), lan.origin.port_or_default().value_or(443),
                            std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." +
                                std::to_string(o[3])});
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(CoreError::network(client.error().message));
  return std::move(*client);
}

// Posts the pairs as a flat JSON object and returns the answer text, or an empty string when
// read_answer is false. Any status other than the expected one is an error, even another 2xx.
CoreResult<std::string> post_home_server(const http::Client& client, const url::Url& origin, std::string_view route,
                                         HomeBody body, int expected, bool read_answer) {
  auto address = origin.join(route);
  if (!address) return std::unexpected(CoreError::invalid(kHomeRequestRefused));
  // Sorting by key gives the same body text whatever order the caller listed the pairs in.
  std::sort(body.begin(), body.end());
  http::Request request;
  request.method = http::Method::Post;
  request.url = address->href();
  json::Writer w(request.body);
  w.begin_object();
  for (const auto& [key, value] : body) w.key(key).string(value);
  w.end_object();
  request.headers.set("Content-Type", "application/json");

  int status = 0;
  bool too_large = false;
  std::string answer;
  request.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    // Returning false ends the transfer early: the body of an unexpected status, or one the caller
    // does not want, is not collected.
    return head.status == expected && read_answer;
  };
  request.on_body = [&](std::string_view chunk) {
    // The size is tested before appending, so the buffer never grows past the limit; an answer of
    // exactly the limit is still accepted.
    if (answer.size() + chunk.size() > kHomeAnswerLimit) {
      too_large = true;
      return false;
    }
    answer.append(chunk);
    return true;
  };
  auto response = client.perform(request);
  // The callbacks may have ended the transfer on purpose, so what they recorded is judged before
  // the client's own result. Otherwise a refusal or an oversized answer could be reported as a
  // network error. Status 0 means that no response head arrived.
  if (status != 0 && status != expected) {
    return std::unexpected(CoreError::invalid(kHomeRequestRefused)
                               .with_detail("HTTP " + std::to_string(status) + " from " + address->href()));
  }
  if (too_large) return std::unexpected(CoreError::invalid(kHomeAnswerTooLarge));
  if (status == expected && !read_answer) return std::string();
  if (!response) return std::unexpected(CoreError::network(response.error().message));
  return answer;
}

// Builds the exact bytes both sides must agree on: tag, origin, device id and challenge, joined by
// newlines with none at the end. The origin is serialised without a final "/" and without a
// default port, unlike the href kept in the device record.
std::string lan_session_text(const url::Url& origin, std::string_view device_id, std::string_view challenge) {
  std::string text(kLanSessionTag);
  text += '\n';
  text += origin.origin().serialize();
  text += '\n';
  text += device_id;
  text += '\n';
  text += challenge;
  return text;
}

std::string sign_lan_session(const url::Url& origin, std::string_view device_id, std::string_view challenge,
                             const crypto::Ed25519SecretKey& key) {
  const auto signature = crypto::ed25519_sign(key, lan_session_text(origin, device_id, challenge));
  return crypto::base64_encode_url_unpadded(crypto::ByteView(signature.data(), signature.size()));
}

// The local checks run before the first request, so a foreign or expired record causes no traffic.
CoreResult<Session> open_lan_session(const LanConfig& lan, const LanDevice& device, const LanClock& clock) {
  auto client = home_server_client(lan);
  if (!client) return std::unexpected(std::move(client.error()));
  auto keys = check_device_binding(device, lan);
  if (!keys) return std::unexpected(std::move(keys.error()));
  if (auto ok = check_expiry_window(device.expires_at, kDeviceTrustWindowMs, clock); !ok) return std::unexpected(ok.error());

  auto challenge_bytes = post_home_server(*client, lan.origin, "lan/v1/challenge", {{"deviceId", device.device_id}}, 200);
  if (!challenge_bytes) return std::unexpected(std::move(challenge_bytes.error()));
  auto challenge = json::read_document(*challenge_bytes, kChallengeTable);
  if (!challenge) return std::unexpected(CoreError::json(challenge.error().text()));
  if (auto ok = check_expiry_window(challenge->expires_at, kChallengeWindowMs, clock); !ok) return std::unexpected(ok.error());
  // The decoder is canonical: no padding, no stray bits, so re-encoding gives the same text.
  auto nonce = crypto::base64_decode_url_unpadded(challenge->challenge);
  if (!nonce || nonce->size() != 32) return std::unexpected(CoreError::invalid(kBadLanChallenge));

  // The challenge is signed in its text form as received, not as the decoded 32 bytes.
  const std::string signature = sign_lan_session(lan.origin, device.device_id, challenge->challenge, keys->secret_key);
  auto session_bytes = post_home_server(
      *client, lan.origin, "lan/v1/session",
      {{"challenge", challenge->challenge}, {"deviceId", device.device_id}, {"signature", signature}}, 200);
  if (!session_bytes) return std::unexpected(std::move(session_bytes.error()));
  auto answer = json::read_document(*session_bytes, kLanSessionTable);
  if (!answer) return std::unexpected(CoreError::json(answer.error().text()));
  Session session{answer->access_token, answer->client_token, answer->selected_profile};
  if (auto valid = validate_session(session); !valid) return std::unexpected(CoreError::invalid(kBadProfileMessage));
  if (auto ok = check_expiry_window(answer->expires_at, kLanSessionWindowMs, clock); !ok) return std::unexpected(ok.error());
  // The session must be for the enrolled profile, with the name matching in letter case too, and
  // must carry the LAN token prefix. It may end at the same moment as the device trust but not
  // later.
  if (!same_profile_id(session.selected_profile.id, device.selected_profile.id) ||
      session.selected_profile.name != device.selected_profile.name ||
      !session.access_token.starts_with(kLanTokenPrefix) || answer->expires_at > device.expires_at) {
    return std::unexpected(CoreError::invalid(kBadLanSession));
  }
  return session;
}

}  // namespace halvenrod::core
