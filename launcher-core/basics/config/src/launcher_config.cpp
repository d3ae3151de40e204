/*
 * Turns configuration JSON into a LauncherConfig by walking a declarative table of fields.
 * builtin_launcher_config takes the built-in text and feeds it to read_launcher_config, which
 * hands the table to the JSON layer; nested LAN data goes through its own table. Reading settles
 * syntax and key set only, so a record that parses may still fail validate_launcher_config.
 */
#include "core/config/launcher_config.hpp"

#include <array>
#include <charconv>
#ifdef HALV_TEST_HOOKS
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#endif
#include <utility>

#include "core/config/record_fields.hpp"
#include "builtin_config.hpp"

namespace halvenrod::core {
namespace {

// "a.b.c.d:port": decimal octets without leading zeros, then a decimal port.
std::optional<SocketAddressV4> parse_socket_address_v4(std::string_view text) {
  SocketAddressV4 out;
  // Takes one decimal number off the front of `rest`, which moves forward only on success.
  // Counting digits before converting keeps the value small: at most five digits, so 99999 at
  // worst, which fits 32 bits and leaves the range test to `max`.
  auto read_number = [&](std::string_view& rest, std::size_t max_digits, std::uint32_t max) -> std::optional<std::uint32_t> {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0 || n > max_digits) return std::nullopt;
    // A lone "0" is a valid number, but "01" is not, so each address has a single spelling.
    if (n > 1 && rest[0] == '0') return std::nullopt;
    std::uint32_t v = 0;
    std::from_chars(rest.data(), rest.data() + n, v);
    if (v > max) return std::nullopt;
    rest.remove_prefix(n);
    return v;
  };
  std::string_view rest = text;
  for (std::size_t i = 0; i < 4; ++i) {
    auto octet = read_number(rest, 3, 255);
    if (!octet) return std::nullopt;
    out.octets[i] = static_cast<std::uint8_t>(*octet);
    // The fourth octet must be followed by a colon, which makes the port mandatory: an address
    // that ends after its last octet leaves `rest` empty and is refused.
    const char sep = i < 3 ? '.' : ':';
    if (rest.empty() || rest.front() != sep) return std::nullopt;
    rest.remove_prefix(1);
  }
  auto port = read_number(rest, 5, 65535);
  // Text left over after the port fails the whole address. Port 0 is accepted here and refused
  // later by validate_lan_config.
  if (!port || !rest.empty()) return std::nullopt;
  out.port = static_cast<std::uint16_t>(*port);
  return out;
}

json::Result<SocketAddressV4> read_socket_address(json::Reader& r) {
  auto text = r.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  auto addr = parse_socket_address_v4(*text);
  if (!addr) return std::unexpected(r.custom("invalid socket address syntax"));
  return *addr;
}

constexpr auto kLanTable = json::table<LanConfig>(
    "LanConfig", {.unknown = json::UnknownKeys::Deny, .array_form = false},
    json::field<&LanConfig::origin, UrlCodec>("origin"),
    json::field<&LanConfig::server_address, json::Via<read_socket_address>>("serverAddress"),
    json::field<&LanConfig::server_id>("serverId"));

// Fields without a Presence argument are required, so leaving out "development" fails the read.
// The two defaulted flags fall back to the struct's false, and "lan" may be absent or null.
constexpr auto kConfigTable = json::table<LauncherConfig>(
    "LauncherConfig", {.unknown = json::UnknownKeys::Deny, .array_form = false},
    json::field<&LauncherConfig::catalog_url, UrlCodec>("catalogUrl"),
    json::field<&LauncherConfig::auth_base_url, UrlCodec>("authBaseUrl"),
    json::field<&LauncherConfig::public_key>("publicKey"),
    json::field<&LauncherConfig::download_origins, json::ListOf<url::Url, UrlCodec>>("downloadOrigins"),
    json::field<&LauncherConfig::development>("development"),
    json::field<&LauncherConfig::portable_data>("portableData", json::Presence::Defaulted),
    json::field<&LauncherConfig::local_client>("localClient", json::Presence::Defaulted),
    json::field<&LauncherConfig::lan, json::OptionalOf<LanConfig, json::Nested<kLanTable>>>("lan",
                                                                                           json::Presence::Optional));

}  // namespace

json::Result<LauncherConfig> read_launcher_config(std::string_view json_text) {
  return json::read_document(json_text, kConfigTable);
}

std::string_view builtin_launcher_config_text() {
#ifdef HALV_TEST_HOOKS
  // Test builds only: window tests point the whole program at their local services.
  static const std::optional<std::string> test_config = []() -> std::optional<std::string> {
    const char* path = std::getenv("HALVENROD_TEST_CONFIG");
    if (path == nullptr || *path == '\0') return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("unreadable HALVENROD_TEST_CONFIG");  // fails the read loudly
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The static string is filled on the first call and lives until the program ends, so the
  // returned view stays valid; changing the environment variable after that has no effect.
  if (test_config) return *test_config;
#endif
  return kBuiltinLauncherConfig;
}

json::Result<LauncherConfig> builtin_launcher_config() { return read_launcher_config(builtin_launcher_config_text()); }

}  // namespace halvenrod::core
