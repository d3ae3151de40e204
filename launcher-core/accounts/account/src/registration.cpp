/*
 * Checks what a player typed for a new password account, sends it to the account service and
 * checks the profile that comes back. Bad input is refused before the request is built, so it
 * never leaves the launcher. An answer with an impossible name or id becomes an error instead of
 * reaching the caller.
 */
#include "core/account/registration.hpp"

#include <cctype>

#include "common/crypto/uuid.hpp"
#include "core/account/account_service.hpp"

namespace halvenrod::core {
namespace {

bool name_chars_ok(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Counts the bytes that do not continue a UTF-8 character: of "é" (C3 A9) only C3 counts, so the
// result is 1.
std::size_t code_points(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace

bool registration_input_ok(std::string_view username, std::string_view password, std::string_view confirmation) {
  if (!name_chars_ok(username)) return false;
  // Names of Discord accounts carry this prefix on the service, so no password account may.
  std::string prefix(username.substr(0, 3));
  // The name check above guarantees three characters here; "Dc_Bob" gives "dc_" and is refused.
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (prefix == "dc_") return false;
  // The minimum is in characters and the maximum in bytes, so a password of four-byte characters
  // may have 12 to 64 of them.
  if (code_points(password) < 12 || password.size() > 256) return false;
  return confirmation == password;
}

bool plausible_profile(const Profile& profile) {
  return name_chars_ok(profile.name) && crypto::Uuid::parse(profile.id).has_value();
}

CoreResult<Profile> register_account(const LauncherConfig& config, std::string_view username,
                                     std::string_view password, std::string_view confirmation) {
  if (!registration_input_ok(username, password, confirmation)) {
    return std::unexpected(CoreError::invalid(kRegistrationRules));
  }
  const json::Value body = json::Value::object({{"username", json::Value::from_string(std::string(username))},
                                                {"password", json::Value::from_string(std::string(password))}});
  auto profile = account_request<Profile>(config, "launcher/register", body, std::nullopt,
                                          [](json::Reader& r) { return deserialize_profile_slice(r); });
  if (!profile) return profile;
  if (!plausible_profile(*profile)) return std::unexpected(CoreError::invalid(kBadCreatedProfile));
  return profile;
}

}  // namespace halvenrod::core
