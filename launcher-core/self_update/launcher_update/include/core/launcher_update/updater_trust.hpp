#pragma once
// The update-trust record compiled into the executable: where the release document lives,
// the key that signs releases, and the built-in release floor.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/error.hpp"
#include "common/url/url.hpp"

namespace halvenrod::core {

struct UpdaterTrust {
  url::Url metadata_url;
  std::string public_key;  // standard base64 of the 32-byte Ed25519 key
  std::uint64_t installed_sequence = 0;
};

// Strict: exactly the three keys, the URL must parse, nothing after the object.
json::Result<UpdaterTrust> read_updater_trust(std::string_view text);

}  // namespace halvenrod::core
