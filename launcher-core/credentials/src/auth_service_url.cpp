/*
 * Builds an HTTPS address below the configured account service. The base is rewritten as a
 * directory, the relative path is joined to it, and the scheme of the result is checked last.
 */
#include "core/credentials/auth_service_url.hpp"

#include "core/config/config_checks.hpp"

namespace halvenrod::core {

CoreResult<url::Url> auth_service_url(const LauncherConfig& config, std::string_view relative) {
  const url::Url& base = config.auth_base_url;
  // Exactly one trailing "/" so that the relative path lands below the base, not beside it.
  std::string path = base.pathname();
  while (path.ends_with('/')) path.pop_back();
  path += '/';
  // Rebuilding from parts leaves out the query and the fragment: a base ending in /api/?v=1#top
  // becomes /api/.
  std::string text = base.scheme() + "://";
  if (base.has_credentials()) {
    text += base.username();
    if (!base.password().empty()) text += ":" + base.password();
    text += "@";
  }
  text += base.host() + path;
  auto directory = url::parse(text);
  if (!directory) return std::unexpected(CoreError::invalid(std::string(kBadAuthAddressMessage)));
  auto joined = directory->join(relative);
  if (!joined) return std::unexpected(CoreError::invalid(std::string(kBadAuthAddressMessage)));
  // Checks the joined address, not the base, because a relative argument that is itself a full URL
  // replaces the base.
  if (auto https = require_https(*joined); !https) return std::unexpected(std::move(https.error()));
  return std::move(*joined);
}

}  // namespace halvenrod::core
