/*
 * Converts a trusted-device record to and from strict JSON and fetches it from a credential entry.
 * Fetching comes in two layers: the lower one reports an unparsable record as a state of its own,
 * and the upper one turns that state into an error. Neither layer looks at the expiry or checks
 * that the key fits the device id.
 */
#include "core/lan_auth/lan_device.hpp"

#include "common/json/fields.hpp"

namespace halvenrod::core {
namespace {

using Seed = std::array<std::uint8_t, 32>;

// Exactly 32 bytes: a shorter or longer key is a damaged record, not a usable one.
json::Result<Seed> read_seed(json::Reader& r) {
  Seed seed{};
  std::size_t count = 0;
  auto ok = json::read_seq(r, [&](std::size_t index, json::Reader& er) -> json::Result<void> {
    // Element 33 (index 32) ends the read before anything is written past the array, and the error
    // reports length 33.
    if (index >= seed.size()) return std::unexpected(er.invalid_length(index + 1, "an array of length 32"));
    auto byte = er.read_u8();
    if (!byte) return std::unexpected(std::move(byte.error()));
    seed[index] = *byte;
    count = index + 1;
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  // The seed starts zero-filled, so without this count an array of 31 numbers would pass as a key
  // whose last byte is 0.
  if (count != seed.size()) return std::unexpected(r.invalid_length(count, "an array of length 32"));
  return seed;
}

void write_seed(json::Writer& w, const Seed& seed) {
  w.begin_array();
  for (auto b : seed) w.u64(b);
  w.end_array();
}

// The record is the launcher's own: strict, object form only.
constexpr auto kLanDeviceTable = json::table<LanDevice>(
    "LanDevice", {.unknown = json::UnknownKeys::Deny, .array_form = false},
    json::field<&LanDevice::origin>("origin"),
    json::field<&LanDevice::device_id>("deviceId"),
    json::field<&LanDevice::seed, json::Via<read_seed, write_seed>>("seed"),
    json::field<&LanDevice::selected_profile, json::Via<deserialize_profile_slice, write_profile>>("selectedProfile"),
    json::field<&LanDevice::expires_at>("expiresAt"));

}  // namespace

json::Result<LanDevice> read_lan_device(std::string_view text) { return json::read_document(text, kLanDeviceTable); }

std::string write_lan_device(const LanDevice& device) { return json::write_document(kLanDeviceTable, device); }

// Only a store that cannot be read is an error here. An absent entry gives no device, and
// unparsable text gives no device with damaged set, which lets configure_lan_trust overwrite or
// remove such a record.
CoreResult<StoredLanDevice> read_stored_lan_device(CredentialEntry& entry) {
  auto stored = entry.read();
  switch (stored.outcome) {
    case CredentialEntry::ReadOutcome::Missing: return StoredLanDevice{};
    case CredentialEntry::ReadOutcome::Failed:
      return std::unexpected(CoreError::invalid(std::string(kDeviceStoreUnavailable)));
    case CredentialEntry::ReadOutcome::Found: break;
  }
  auto device = read_lan_device(stored.text);
  if (!device) return StoredLanDevice{.device = std::nullopt, .damaged = true};
  return StoredLanDevice{.device = std::move(*device), .damaged = false};
}

// Success with an empty optional means that nothing is stored, so callers must test both levels.
CoreResult<std::optional<LanDevice>> load_lan_device(CredentialEntry& entry) {
  auto stored = read_stored_lan_device(entry);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (stored->damaged) return std::unexpected(CoreError::invalid(std::string(kDeviceRecordDamaged)));
  return std::move(stored->device);
}

}  // namespace halvenrod::core
