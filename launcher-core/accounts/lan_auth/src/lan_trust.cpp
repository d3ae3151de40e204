/*
 * Turns LAN trust on and off for an account and reports its state. Enabling enrols a key with the
 * home server and then stores the record; disabling revokes it on the server and then deletes it
 * locally. Both paths start from the stored record and a refreshed account session, which must
 * belong to the same profile. The status query works from local data alone.
 */
#include "core/lan_auth/lan_trust.hpp"

#include "common/crypto/base64.hpp"
#include "common/crypto/random.hpp"
#include "common/crypto/uuid.hpp"
#include "common/json/fields.hpp"
#include "common/json/writer.hpp"
#include "core/auth/auth_client.hpp"
#include "core/instances/instance_registry.hpp"

namespace halvenrod::core {
namespace {

struct Enrollment {
  std::string device_id;
  Profile selected_profile;
  std::uint64_t expires_at = 0;
};
constexpr auto kEnrollmentTable = json::table<Enrollment>(
    "Enrollment", {.array_form = false}, json::field<&Enrollment::device_id>("deviceId"),
    json::field<&Enrollment::selected_profile, json::Via<deserialize_profile_slice, write_profile>>("selectedProfile"),
    json::field<&Enrollment::expires_at>("expiresAt"));

// Same rule as the check in check_device_binding: a name refused there must not get into a stored
// record.
bool plain_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Unlike same_profile_id, two nil ids count as equal here. This comparison only picks the early
// "other account" answer; enrol and revoke_lan_device repeat the check with same_profile_id.
bool equal_uuids(std::string_view a, std::string_view b) {
  auto x = crypto::Uuid::parse(a);
  auto y = crypto::Uuid::parse(b);
  return x && y && *x == *y;
}

// Enrols a new key, or renews the trust of the stored one, and writes the record only after the
// server's answer has passed every check. With a stored device the call needs a valid binding and
// the same profile.
CoreResult<LanDevice> enrol(const LanConfig& lan, const Session& session, const std::optional<LanDevice>& stored,
                            CredentialEntry& entry) {
  if (auto valid = validate_session(session); !valid) return std::unexpected(std::move(valid.error()));
  auto client = home_server_client(lan);
  if (!client) return std::unexpected(std::move(client.error()));
  crypto::Ed25519Seed seed{};
  if (stored) {
    if (auto bound = check_device_binding(*stored, lan); !bound) return std::unexpected(std::move(bound.error()));
    if (!same_profile_id(session.selected_profile.id, stored->selected_profile.id)) {
      return std::unexpected(CoreError::invalid(kDeviceBoundElsewhere));
    }
    // Reusing the seed keeps the public key and therefore the device id, so the server sees a
    // renewal and not a second device.
    seed = stored->seed;
  } else {
    crypto::random_fill(seed);
  }
  const auto keys = crypto::ed25519_from_seed(seed);
  const std::string public_key = crypto::base64_encode_url_unpadded(crypto::ByteView(keys.public_key.data(), 32));
  auto bytes = post_home_server(*client, lan.origin, "lan/v1/enroll",
                                {{"accessToken", session.access_token}, {"clientToken", session.client_token},
                                 {"publicKey", public_key}},
                                201);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto answer = json::read_document(*bytes, kEnrollmentTable);
  if (!answer) return std::unexpected(CoreError::json(answer.error().text()));
  // The id is recomputed from the key just sent, so an answer about another key is refused. The
  // name is checked for form only and may differ from the session's; the new one is what gets
  // stored.
  if (answer->device_id != device_id_of(keys.public_key) ||
      !same_profile_id(answer->selected_profile.id, session.selected_profile.id) ||
      !plain_name(answer->selected_profile.name)) {
    return std::unexpected(CoreError::invalid(kHomeReturnedOtherAccount));
  }
  if (auto ok = check_expiry_window(answer->expires_at, kDeviceTrustWindowMs); !ok) return std::unexpected(ok.error());
  // The origin is saved as the normalised href, the form check_device_binding later compares with.
  LanDevice device{lan.origin.href(), answer->device_id, seed, answer->selected_profile, answer->expires_at};
  // If the record cannot be saved, the server would go on trusting a key this launcher does not
  // keep, so the enrolment is withdrawn. That result is dropped because the storage failure is
  // what the user has to hear about.
  if (!entry.store(write_lan_device(device))) {
    (void)revoke_lan_device(lan, session, device);
    return std::unexpected(CoreError::invalid(kDeviceKeyNotStored));
  }
  return device;
}

}  // namespace

// An absent profile or expiry is written as null, not left out, so all four keys are present in
// the output.
std::string serialize_lan_status(const LanStatus& status) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("serverId").string(status.server_id).key("profile");
  if (status.profile) write_profile(w, *status.profile); else w.null();
  w.key("expiresAt");
  if (status.expires_at) w.u64(*status.expires_at); else w.null();
  w.key("prepared").boolean(status.prepared).end_object();
  return out;
}

// Makes no request and has no error result: an unreadable store or a damaged record looks the same
// as no trust. The expiry is reported as stored, even when it has already passed.
LanStatus stored_lan_status(platform::CredentialStore& store, const LauncherConfig& config, const LanConfig& lan,
                            const std::filesystem::path& data_dir) {
  LanStatus status{lan.server_id, std::nullopt, std::nullopt, instance_installed(data_dir, lan.server_id)};
  if (auto entry = device_entry(store, config, lan)) {
    if (auto device = load_lan_device(*entry); device && *device) {
      status.profile = (*device)->selected_profile;
      status.expires_at = (*device)->expires_at;
    }
  }
  return status;
}

// Withdraws the trust on the server only; deleting the local record is left to the caller. The
// expiry is not checked, so an expired device can still be revoked.
CoreResult<void> revoke_lan_device(const LanConfig& lan, const Session& session, const LanDevice& device) {
  if (auto valid = validate_session(session); !valid) return std::unexpected(std::move(valid.error()));
  auto client = home_server_client(lan);
  if (!client) return std::unexpected(std::move(client.error()));
  if (auto bound = check_device_binding(device, lan); !bound) return std::unexpected(std::move(bound.error()));
  if (!same_profile_id(session.selected_profile.id, device.selected_profile.id)) {
    return std::unexpected(CoreError::invalid(kDeviceBoundElsewhere));
  }
  auto sent = post_home_server(*client, lan.origin, "lan/v1/revoke",
                               {{"accessToken", session.access_token}, {"clientToken", session.client_token},
                                {"deviceId", device.device_id}},
                               204, false);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

// The store is read before the session is refreshed, so an unreadable store fails without
// contacting the account service. Disabling with nothing stored still needs a session and then
// succeeds without change.
std::expected<LanStatus, std::string> configure_lan_trust(const AccountContext& context, const LanConfig& lan,
                                                          const std::filesystem::path& data_dir, bool enabled) {
  auto entry = device_entry(context.store, context.config, lan);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // A damaged record holds no key anybody could have enrolled: enabling overwrites it with a
  // new device and disabling only removes it, with nothing to revoke.
  auto read = read_stored_lan_device(*entry);
  if (!read) return std::unexpected(user_message(std::move(read.error())));
  const std::optional<LanDevice>& stored = read->device;
  auto session = refresh_session(context);
  if (!session) return std::unexpected(std::move(session.error()));
  // Checked for both directions: a device bound to one account can be neither renewed nor revoked
  // while another is open.
  if (stored && !equal_uuids(stored->selected_profile.id, session->selected_profile.id)) {
    return std::unexpected(std::string(kOpenBoundAccount));
  }
  LanStatus status{lan.server_id, std::nullopt, std::nullopt, instance_installed(data_dir, lan.server_id)};
  if (enabled) {
    auto device = enrol(lan, *session, stored, *entry);
    if (!device) return std::unexpected(user_message(std::move(device.error())));
    status.profile = device->selected_profile;
    status.expires_at = device->expires_at;
    return status;
  }
  if (stored) {
    // Revocation comes before deletion because it needs the stored device. If it fails, the record
    // stays and disabling can be tried again.
    if (auto revoked = revoke_lan_device(lan, *session, *stored); !revoked) {
      return std::unexpected(user_message(std::move(revoked.error())));
    }
    // At this point the server has already dropped the device, so the message must say that only
    // the local deletion failed.
    if (!entry->remove()) return std::unexpected(std::string(kRevokedButNotDeleted));
  } else if (read->damaged && !entry->remove()) {
    return std::unexpected(std::string(kDeviceStoreUnavailable));
  }
  return status;
}

}  // namespace halvenrod::core
