/*
 * Reads out a URL that is already split into components: the getters add separators to the stored
 * parts, serialize() joins the same parts into href_, and origin() reduces them to scheme, host
 * and port. A component changed later reaches href_ only when serialize() runs again. Text goes
 * out as stored, with no encoding done here.
 */
#include "common/url/url.hpp"

#include <fmt/format.h>

#include "host.hpp"

namespace halvenrod::url {

std::string_view describe(ParseError error) noexcept {
  switch (error) {
    case ParseError::MissingScheme: return "relative URL without a base";
    case ParseError::HostMissing: return "missing host";
    case ParseError::InvalidHost: return "forbidden code point in host";
    case ParseError::InvalidIpv4: return "invalid IPv4 address";
    case ParseError::InvalidIpv6: return "invalid IPv6 address";
    case ParseError::UnsupportedDomain: return "internationalised domain names are not supported";
    case ParseError::InvalidPort: return "invalid port";
  }
  return "invalid URL";
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  if (port) return fmt::format("{}://{}:{}", scheme, host, *port);
  return fmt::format("{}://{}", scheme, host);
}

// Not reflexive: an opaque origin differs even from itself, so two "null" origins never match.
bool operator==(const Origin& a, const Origin& b) noexcept {
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool Url::is_special() const noexcept {
  return scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
         scheme_ == "ftp" || scheme_ == "file";
}

// "file" is special yet has no default port, so it ends in nullopt like an unknown scheme.
std::optional<std::uint16_t> Url::default_port() const noexcept {
  if (scheme_ == "http" || scheme_ == "ws") return 80;
  if (scheme_ == "https" || scheme_ == "wss") return 443;
  if (scheme_ == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> Url::port_or_default() const noexcept {
  return port_ ? port_ : default_port();
}

std::optional<std::uint32_t> Url::ipv4() const noexcept {
  if (host_kind_ != HostKind::Ipv4) return std::nullopt;
  return ipv4_;
}

std::optional<std::array<std::uint16_t, 8>> Url::ipv6() const noexcept {
  if (host_kind_ != HostKind::Ipv6) return std::nullopt;
  return ipv6_;
}

std::string Url::host() const {
  if (host_kind_ == HostKind::None) return {};
  if (port_) return fmt::format("{}:{}", host_, *port_);
  return host_;
}

std::string Url::pathname() const {
  // An opaque path is one string in path_[0] and gets no leading "/".
  if (opaque_path_) return path_.empty() ? std::string() : path_[0];
  std::string out;
  for (const auto& segment : path_) {
    // Each segment brings its own "/": {"a", "c"} gives "/a/c", {""} gives "/", and no segments
    // give "".
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries its creator's URL as its path.
    auto inner = parse(pathname());
    // Only an http or https inner URL counts, which also keeps the recursion one level deep.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return {};
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    return Origin{.opaque = false, .scheme = scheme_, .host = host_, .port = port_};
  }
  return {};
}

void Url::serialize() {
  std::string out = scheme_;
  out += ':';
  if (host_kind_ != HostKind::None) {
    out += "//";
    // A password alone is enough: an empty username with password "p" writes ":p@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  // Keeps a path starting with an empty segment from reading back as a host.
  if (host_kind_ == HostKind::None && !opaque_path_ && path_.size() > 1 && path_[0].empty())
    out += "/.";
  // The "/." guard stays out of pathname(): segments {"", "x"} under "sc" without a host give href
  // "sc:/.//x" but pathname "//x".
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  href_ = std::move(out);
}

}  // namespace halvenrod::url
