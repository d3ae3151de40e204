/*
 * Converts a LanDevice to and from JSON and loads it from a credential entry. load_lan_device
 * reads the entry and passes the text it finds to read_lan_device, which uses read_seed for the
 * byte array and deserialize_profile_slice for the nested profile. write_lan_device produces the
 * form that the reader accepts, so a change of keys or of the seed length has to be made on both
 * sides.
 */
#include "core/credentials/lan_device.hpp"

#include "common/json/record.hpp"
#include "common/json/writer.hpp"

namespace halvenrod::core {
namespace {

// The order gives the indexes in read_lan_device: "seed" is 2, "selectedProfile" 3, and
// "expiresAt" falls to the default case.
constexpr std::array kLanDeviceFields = {
    json::Field{"origin", json::Presence::Required},          json::Field{"deviceId", json::Presence::Required},
    json::Field{"seed", json::Presence::Required},            json::Field{"selectedProfile", json::Presence::Required},
    json::Field{"expiresAt", json::Presence::Required},
};
// The record is the launcher's own: strict, object form only.
constexpr json::RecordSpec kLanDeviceSpec{
    .name = "LanDevice", .fields = kLanDeviceFields, .unknown = json::UnknownKeys::Deny, .array_form = false};

// Requires exactly 32 numbers that fit a byte. On failure seed may be partly filled, which does no
// harm because read_lan_device then drops the whole device.
json::Result<void> read_seed(json::Reader& r, std::array<std::uint8_t, 32>& seed) {
  std::size_t count = 0;
  auto ok = json::read_seq(r, [&](std::size_t index, json::Reader& er) -> json::Result<void> {
    // Tested before the write, so a 33rd element, index 32, is reported as length 33 and never
    // touches the array.
    if (index >= seed.size()) return std::unexpected(er.invalid_length(index + 1, "an array of length 32"));
    auto byte = er.read_u8();
    if (!byte) return std::unexpected(std::move(byte.error()));
    seed[index] = *byte;
    count = index + 1;
    return {};
  });
  if (!ok) return ok;
  // Catches short arrays: [1,2] leaves count at 2. Without this check the other 30 bytes would
  // pass as if they had been read.
  if (count != seed.size()) return std::unexpected(r.invalid_length(count, "an array of length 32"));
  return {};
}

}  // namespace

json::Result<LanDevice> read_lan_device(std::string_view text) {
  return json::read_document<LanDevice>(text, [](json::Reader& reader) -> json::Result<LanDevice> {
    LanDevice device;
    auto ok = json::read_record(reader, kLanDeviceSpec, [&](std::size_t index, json::Reader& r) -> json::Result<void> {
      switch (index) {
        case 0: {
          auto s = r.read_string();
          if (!s) return std::unexpected(std::move(s.error()));
          device.origin = std::move(*s);
          return {};
        }
        case 1: {
          auto s = r.read_string();
          if (!s) return std::unexpected(std::move(s.error()));
          device.device_id = std::move(*s);
          return {};
        }
        case 2: return read_seed(r, device.seed);
        case 3: {
          // The profile follows its own record rules, which let unknown keys pass; the strictness
          // of kLanDeviceSpec covers the outer object only.
          auto p = deserialize_profile_slice(r);
          if (!p) return std::unexpected(std::move(p.error()));
          device.selected_profile = std::move(*p);
          return {};
        }
        default: {
          auto v = r.read_u64();
          if (!v) return std::unexpected(std::move(v.error()));
          device.expires_at = *v;
          return {};
        }
      }
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return device;
  });
}

std::string write_lan_device(const LanDevice& device) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("origin").string(device.origin).key("deviceId").string(device.device_id);
  w.key("seed").begin_array();
  // The seed is written as 32 decimal numbers, the form that read_seed takes back with read_u8.
  for (auto b : device.seed) w.u64(b);
  w.end_array();
  w.key("selectedProfile")
      .begin_object()
      .key("id")
      .string(device.selected_profile.id)
      .key("name")
      .string(device.selected_profile.name)
      .end_object();
  w.key("expiresAt").u64(device.expires_at).end_object();
  return out;
}

// A missing entry is a success with an empty optional, so callers must test the result first and
// the optional second. An unavailable store and a damaged record are errors with separate
// messages.
CoreResult<std::optional<LanDevice>> load_lan_device(CredentialEntry& entry) {
  auto stored = entry.read();
  switch (stored.outcome) {
    case CredentialEntry::ReadOutcome::Missing: return std::optional<LanDevice>{};
    case CredentialEntry::ReadOutcome::Failed:
      return std::unexpected(CoreError::invalid(std::string(kDeviceStoreUnavailable)));
    // Only Found leaves the switch, so the text is parsed only when there was an entry.
    case CredentialEntry::ReadOutcome::Found: break;
  }
  auto device = read_lan_device(stored.text);
  // The parser's own detail is dropped in favour of one fixed message.
  if (!device) return std::unexpected(CoreError::invalid(std::string(kDeviceRecordDamaged)));
  return std::optional<LanDevice>(std::move(*device));
}

}  // namespace halvenrod::core
