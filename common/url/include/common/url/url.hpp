#pragma once
// URLs parsed, resolved and serialised by the rules of the WHATWG URL Standard (the basic
// URL parser without state override): special schemes (http, https, ws, wss, ftp, file)
// and the rest with opaque hosts or opaque paths, domain, IPv4 and IPv6 hosts.
//
// Domains are ASCII only: a host that holds a non-ASCII character after percent-decoding,
// or a label in the "xn--" Punycode form, is refused with UnsupportedDomain instead of going
// through the Unicode IDNA mapping.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvenrod::url {

enum class ParseError : std::uint8_t {
  MissingScheme,      // a relative reference without a usable base
  HostMissing,        // credentials or a special scheme with an empty host
  InvalidHost,        // a forbidden code point in a host
  InvalidIpv4,        // a host ending in a number that is no valid IPv4 address
  InvalidIpv6,        // a bracketed host that is no valid IPv6 address
  UnsupportedDomain,  // a non-ASCII or Punycode domain (see above)
  InvalidPort,        // a port with a non-digit or above 65535
};

std::string_view describe(ParseError error) noexcept;

enum class HostKind : std::uint8_t {
  None,    // no host at all ("mailto:x", "sc:/p")
  Empty,   // the empty host ("file:///p", "sc:///p")
  Domain,  // an ASCII domain, lower case
  Ipv4,
  Ipv6,
  Opaque,  // the host of a non-special URL, percent-encoded as written
};

// An origin: a (scheme, host, port) tuple, or an opaque origin. Opaque origins are unequal
// to everything, themselves included, as two URLs with opaque origins are never same-origin.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;  // serialised host
  std::optional<std::uint16_t> port;

  // "https://example.com:8443", or "null" for an opaque origin.
  std::string serialize() const;
  // Tuple origins compare scheme, host and port; the port is the URL's own (a default
  // port is already dropped by the parser, so ":443" and no port agree on https).
  friend bool operator==(const Origin& a, const Origin& b) noexcept;
};

class Url;

// Parses `input` as an absolute URL, or as a reference relative to `base` when given.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

class Url {
 public:
  // The serialisation with the fragment ("https://example.com/a?b#c").
  const std::string& href() const noexcept { return href_; }

  // Lower-case scheme without ":" ("https").
  const std::string& scheme() const noexcept { return scheme_; }
  bool is_special() const noexcept;
  // 80, 443, 21 for the special schemes that have one; none otherwise.
  std::optional<std::uint16_t> default_port() const noexcept;

  // Percent-encoded, as serialised; empty when absent.
  const std::string& username() const noexcept { return username_; }
  const std::string& password() const noexcept { return password_; }
  bool has_credentials() const noexcept { return !username_.empty() || !password_.empty(); }

  HostKind host_kind() const noexcept { return host_kind_; }
  // Serialised host ("example.com", "127.0.0.1", "[::1]"); empty for no host or the empty one.
  const std::string& hostname() const noexcept { return host_; }
  // The host with ":port" when a non-default port is given.
  std::string host() const;
  // The explicit non-default port; none when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  // The port or the scheme's default.
  std::optional<std::uint16_t> port_or_default() const noexcept;
  // The IPv4 address as a number, when the host is one.
  std::optional<std::uint32_t> ipv4() const noexcept;
  // The IPv6 address as eight 16-bit pieces, when the host is one.
  std::optional<std::array<std::uint16_t, 8>> ipv6() const noexcept;

  // True for URLs such as "mailto:a@b" whose path is one opaque text.
  bool has_opaque_path() const noexcept { return opaque_path_; }
  // Serialised path ("/a/b", "" for an empty list, the text of an opaque path). Special
  // URLs always have at least "/".
  std::string pathname() const;
  // Replaces the path as the URL API's pathname setter does: the value is read as a path
  // ("?" and "#" are percent-encoded, dot segments resolved); URLs with an opaque path are
  // left unchanged.
  void set_pathname(std::string_view value);
  // Path segments (empty for an opaque path).
  const std::vector<std::string>& path_segments() const noexcept { return path_; }

  // Query and fragment without their "?" / "#"; none when absent (an empty one is present).
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }
  // "?q" / "#f" as the URL API gives them: empty when absent or empty.
  std::string search() const;
  std::string hash() const;

  Origin origin() const;
  bool same_origin(const Url& other) const { return origin() == other.origin(); }

  // Resolves a reference against this URL (parse(reference, this)).
  std::expected<Url, ParseError> join(std::string_view reference) const {
    return parse(reference, this);
  }

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class Parser;
  friend std::expected<Url, ParseError> parse(std::string_view, const Url*);
  void serialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;
  std::uint32_t ipv4_ = 0;
  std::array<std::uint16_t, 8> ipv6_{};
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // segments, or the single opaque path text
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

}  // namespace halvenrod::url
