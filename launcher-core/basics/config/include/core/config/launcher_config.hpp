#pragma once
// The launcher's built-in configuration record and its strict reader. The record is parsed
// once at start and validated where it is used (see config_checks.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"
#include "common/url/url.hpp"

namespace halvenrod::core {

struct SocketAddressV4 {
  std::array<std::uint8_t, 4> octets{};
  std::uint16_t port = 0;
};

struct LanConfig {
  url::Url origin;
  SocketAddressV4 server_address;
  std::string server_id;
};

struct LauncherConfig {
  url::Url catalog_url;
  url::Url auth_base_url;
  std::string public_key;  // base64 text as given; decoded by trust_key at each use
  std::vector<url::Url> download_origins;
  bool development = false;
  bool portable_data = false;
  bool local_client = false;
  std::optional<LanConfig> lan;
};

// Strict read: exact key set, no repeated keys, URLs parsed by the WHATWG rules, only
// white space after the object.
json::Result<LauncherConfig> read_launcher_config(std::string_view json_text);

// The JSON text embedded at build time.
std::string_view builtin_launcher_config_text();
// read_launcher_config over the embedded text.
json::Result<LauncherConfig> builtin_launcher_config();

}  // namespace halvenrod::core
