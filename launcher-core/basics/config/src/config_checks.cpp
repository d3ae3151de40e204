/*
 * Decides whether a parsed configuration may be used and whether a URL may be downloaded from.
 * validate_launcher_config stops at the first failing step: development flag, https URLs, the LAN
 * block if present, then the key. It shares require_https with check_trusted_source, so one rule
 * covers both configured and requested URLs. No state is kept, so trust_key decodes the key text
 * again on each call.
 */
#include "core/config/config_checks.hpp"

#include "common/crypto/base64.hpp"

namespace halvenrod::core {
namespace {

bool is_lan_origin(const url::Url& u) {
  if (u.host_kind() != url::HostKind::Domain) return false;
  const std::string& host = u.hostname();
  // An empty host has no dot, so the first test returns before back() could read from an empty
  // string.
  if (host.find('.') == std::string::npos || host.back() == '.') return false;
  if (u.scheme() != "https" || u.has_credentials()) return false;
  // Query and fragment are tested for presence, so a bare "?" or "#" is refused as well.
  if (u.pathname() != "/" || u.query() || u.fragment()) return false;
  // An explicit ":443" was already dropped by the parser; only port 0 is refused.
  return !(u.port() && *u.port() == 0);
}

bool is_private_ipv4(const SocketAddressV4& a) {
  const auto& o = a.octets;
  // For 172 the second octet runs from 16 to 31 inclusive: 31 passes, 15 and 32 do not.
  return o[0] == 10 || (o[0] == 192 && o[1] == 168) || (o[0] == 172 && o[1] >= 16 && o[1] <= 31);
}

bool is_lan_server_id(std::string_view id) {
  if (id.empty() || id.size() > 48) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

}  // namespace

CoreResult<void> validate_launcher_config(const LauncherConfig& config) {
  if (config.development) return std::unexpected(CoreError::invalid(kDevelopmentConfigMessage));
  if (auto ok = require_https(config.catalog_url); !ok) return ok;
  if (auto ok = require_https(config.auth_base_url); !ok) return ok;
  for (const url::Url& origin : config.download_origins) {
    if (auto ok = require_https(origin); !ok) return ok;
  }
  if (config.lan) {
    if (auto ok = validate_lan_config(*config.lan); !ok) return ok;
  }
  if (auto key = trust_key(config); !key) return std::unexpected(std::move(key.error()));
  return {};
}

CoreResult<void> require_https(const url::Url& url) {
  if (url.scheme() != "https" || url.has_credentials() || url.fragment()) {
    return std::unexpected(CoreError::invalid(kHttpsRequiredMessage));
  }
  return {};
}

CoreResult<void> validate_lan_config(const LanConfig& lan) {
  if (!is_lan_origin(lan.origin) || !is_private_ipv4(lan.server_address) || lan.server_address.port == 0 ||
      !is_lan_server_id(lan.server_id)) {
    return std::unexpected(CoreError::invalid(kBadLanConfigMessage));
  }
  return {};
}

CoreResult<void> check_trusted_source(const LauncherConfig& config, const url::Url& url) {
  if (auto ok = require_https(url); !ok) return ok;
  const url::Origin origin = url.origin();
  for (const url::Url& trusted : config.download_origins) {
    // Origins cover scheme, host and port but not the path, so an entry with path /packs/ also
    // admits /elsewhere/a.jar. With an empty list the loop never matches and the URL is refused.
    if (trusted.origin() == origin) return {};
  }
  return std::unexpected(CoreError::invalid(kUntrustedSourceMessage));
}

CoreResult<TrustKey> trust_key(const LauncherConfig& config) {
  auto bytes = crypto::base64_decode_standard(config.public_key);
  if (!bytes) return std::unexpected(CoreError::invalid(kBadTrustKeyMessage));
  auto key = crypto::ed25519_public_key_from_bytes(*bytes);
  if (!key) return std::unexpected(CoreError::invalid(kBadTrustKeyMessage));
  return *key;
}

}  // namespace halvenrod::core
