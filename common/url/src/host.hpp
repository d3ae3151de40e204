#pragma once
// The host parser of the URL Standard: bracketed IPv6, opaque hosts of non-special URLs,
// ASCII domains and the IPv4 forms they may take.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/url/url.hpp"

namespace halvenrod::url::detail {

struct Host {
  HostKind kind = HostKind::None;
  std::string text;  // serialised form
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque);

std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces);

}  // namespace halvenrod::url::detail
