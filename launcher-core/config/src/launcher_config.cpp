/*
 * Parses the launcher configuration from JSON, either from a given text or from the built-in one.
 * read_config fills the record by field index and calls read_lan_config for the nested "lan"
 * object, which in turn uses parse_socket_address_v4. The built-in text takes the same path and
 * obeys the same field rules. Only form is settled here: an address with plain http still parses,
 * and rules on content are applied by the code that uses the configuration.
 */
#include "core/config/launcher_config.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "core/config/record_fields.hpp"
#include "builtin_config.hpp"

namespace halvenrod::core {
namespace {

// The order gives the indexes used in read_config, with "lan", at 7, as the default case.
constexpr std::array kConfigFields = {
    json::Field{"catalogUrl", json::Presence::Required},
    json::Field{"authBaseUrl", json::Presence::Required},
    json::Field{"publicKey", json::Presence::Required},
    json::Field{"downloadOrigins", json::Presence::Required},
    json::Field{"development", json::Presence::Required},
    json::Field{"portableData", json::Presence::Defaulted},
    json::Field{"localClient", json::Presence::Defaulted},
    json::Field{"lan", json::Presence::Optional},
};
// With unknown keys denied, a misspelt key is an error instead of a setting that silently has no
// effect.
constexpr json::RecordSpec kConfigSpec{"LauncherConfig", kConfigFields, json::UnknownKeys::Deny, false};

constexpr std::array kLanFields = {
    json::Field{"origin", json::Presence::Required},
    json::Field{"serverAddress", json::Presence::Required},
    json::Field{"serverId", json::Presence::Required},
};
constexpr json::RecordSpec kLanSpec{"LanConfig", kLanFields, json::UnknownKeys::Deny, false};

// "a.b.c.d:port": decimal octets without leading zeros, then a decimal port.
std::optional<SocketAddressV4> parse_socket_address_v4(std::string_view text) {
  SocketAddressV4 out;
  // Takes a number off the front of rest and shortens rest only on success.
  auto read_number = [&](std::string_view& rest, std::size_t max_digits, std::uint32_t max) -> std::optional<std::uint32_t> {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    // The digit limit also rules out overflow: at most five digits, 99999, reach from_chars, which
    // is why its result is not checked.
    if (n == 0 || n > max_digits) return std::nullopt;
    // "0" alone is fine but "01" is refused, so a number has only one spelling.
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
    const char sep = i < 3 ? '.' : ':';
    if (rest.empty() || rest.front() != sep) return std::nullopt;
    rest.remove_prefix(1);
  }
  auto port = read_number(rest, 5, 65535);
  if (!port || !rest.empty()) return std::nullopt;
  out.port = static_cast<std::uint16_t>(*port);
  return out;
}

json::Result<LanConfig> read_lan_config(json::Reader& r) {
  LanConfig lan;
  auto ok = json::read_record(r, kLanSpec, [&](std::size_t i, json::Reader& fr) -> json::Result<void> {
    switch (i) {
      case 0:
        return store(lan.origin, read_url(fr));
      case 1: {
        auto text = fr.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        auto addr = parse_socket_address_v4(*text);
        // Host names and IPv6 addresses end up here too, since only the dotted IPv4 form with a
        // port parses.
        if (!addr) return std::unexpected(fr.custom("invalid socket address syntax"));
        lan.server_address = *addr;
        return {};
      }
      default:
        return store(lan.server_id, fr.read_string());
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return lan;
}

json::Result<LauncherConfig> read_config(json::Reader& r) {
  // The braces value-initialise the record, so a field that is never stored still has a definite
  // value.
  LauncherConfig c{};
  auto ok = json::read_record(r, kConfigSpec, [&](std::size_t i, json::Reader& fr) -> json::Result<void> {
    switch (i) {
      case 0: return store(c.catalog_url, read_url(fr));
      case 1: return store(c.auth_base_url, read_url(fr));
      case 2: return store(c.public_key, fr.read_string());
      case 3: return read_list(fr, c.download_origins, read_url);
      case 4: return store(c.development, fr.read_bool());
      case 5: return store(c.portable_data, fr.read_bool());
      case 6: return store(c.local_client, fr.read_bool());
      // "lan" may be left out, but once the object is there its three fields are required.
      default: return json::read_optional(fr, c.lan, read_lan_config);
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return c;
}

}  // namespace

json::Result<LauncherConfig> read_launcher_config(std::string_view json_text) {
  return json::read_document<LauncherConfig>(json_text, read_config);
}

std::string_view builtin_launcher_config_text() { return kBuiltinLauncherConfig; }

// Parses anew on each call and can fail like any other text, so callers must check the result.
json::Result<LauncherConfig> builtin_launcher_config() { return read_launcher_config(kBuiltinLauncherConfig); }

}  // namespace halvenrod::core
