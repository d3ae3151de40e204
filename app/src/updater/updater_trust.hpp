#pragma once
// The embedded update-trust record: where release metadata lives, the key that signs
// releases, and the built-in release floor.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/error.hpp"

namespace halvenrod::app {

struct UpdaterTrust {
  std::string metadata_url;  // a valid absolute URL, serialised
  std::string public_key;    // standard base64 of the 32-byte Ed25519 key
  std::uint64_t installed_sequence = 0;
};

// Strict: exactly the three keys, the URL must parse, nothing after the object.
json::Result<UpdaterTrust> read_updater_trust(std::string_view text);

// The record compiled into the executable.
std::string_view embedded_updater_trust_text();

}  // namespace halvenrod::app
