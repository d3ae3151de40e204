#pragma once
// The trusted-device record of a home server, kept in the device entry of the credential store.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/account/session.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kDeviceStoreUnavailable = "Системное хранилище доверенного устройства недоступно";
inline constexpr std::string_view kDeviceRecordDamaged = "Привязка устройства повреждена";

struct LanDevice {
  std::string origin;
  std::string device_id;
  std::array<std::uint8_t, 32> seed{};  // the device's private key: never logged or shown
  Profile selected_profile;
  std::uint64_t expires_at = 0;  // Unix milliseconds
};

// Strict: exactly the five members, "seed" exactly 32 bytes.
json::Result<LanDevice> read_lan_device(std::string_view text);
std::string write_lan_device(const LanDevice& device);

// No entry: nullopt. Store failure / unreadable text: Invalid with the sentences above.
CoreResult<std::optional<LanDevice>> load_lan_device(CredentialEntry& entry);

// What the entry holds, for the command that may replace or remove it: nothing, a record, or
// a text that is no record (damaged). Only a store failure is an error.
struct StoredLanDevice {
  std::optional<LanDevice> device;
  bool damaged = false;
};
CoreResult<StoredLanDevice> read_stored_lan_device(CredentialEntry& entry);

}  // namespace halvenrod::core
