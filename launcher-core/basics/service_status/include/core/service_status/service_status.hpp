#pragma once
// Whether the community's three services answer right now: the game server (the game's own
// status exchange), the account service and the download service. Never fails: a problem is
// a false member, or no answer at all when probing makes no sense for this configuration.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/launcher_config.hpp"

#include <sys/socket.h>

namespace halvenrod::core {

struct ServiceStatus {
  bool game = false;
  bool account = false;
  bool downloads = false;
  std::uint64_t checked_at = 0;  // Unix milliseconds
};

// {"game":b,"account":b,"downloads":b,"checkedAt":n}
std::string service_status_json(const ServiceStatus& status);

inline constexpr std::int32_t kGameProtocolVersion = 767;
inline constexpr std::chrono::seconds kProbeTimeout{5};

// An address a probe may connect to: no private, loopback, link-local, documentation,
// multicast or reserved range.
bool is_public_address(const sockaddr& address);

using AddressFilter = std::function<bool(const sockaddr&)>;

// The built-in targets the probe is allowed to reach.
struct ProbeTargets {
  std::string catalog_url;    // normalised URL text
  std::string auth_base_url;  // normalised URL text, ends with "/"
  std::string game_host;
  std::uint16_t game_port = 25565;
  AddressFilter game_addresses = is_public_address;  // which resolved addresses may be contacted
};
// The built-in configuration's addresses and the deployment's game server host.
ProbeTargets builtin_probe_targets();

// Appends `value` as a VarInt of the game protocol.
void append_varint(std::string& out, std::uint32_t value);

// A VarInt of the game protocol from `next_byte` (nullopt: end of input).
enum class VarIntError { UnexpectedEnd, Invalid };  // Invalid: "Invalid status packet"
std::expected<std::uint32_t, VarIntError> read_varint(const std::function<std::optional<std::uint8_t>()>& next_byte);

// Handshake (next state status) followed by the status request, framed.
std::string status_request_bytes(std::string_view host, std::uint16_t port);
// True when the packet (without its length prefix) is a status answer whose document has an
// integer "version"."protocol".
bool is_valid_status_packet(std::string_view packet);

// Resolves, filters, connects and runs the status exchange, all within `timeout`.
bool probe_game_server(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout,
                       const AddressFilter& filter = is_public_address);

// The whole probe: nullopt in verification mode, for a development configuration, for
// addresses other than the built-in targets, or when the HTTP client cannot be built.
std::optional<ServiceStatus> probe_services(const LauncherConfig& config, bool verification,
                                            const ProbeTargets& targets);

}  // namespace halvenrod::core
