#include "core/auth/auth_service_url.hpp"

#include "core/config/config_checks.hpp"

namespace halvenrod::core {

CoreResult<url::Url> auth_service_url(const LauncherConfig& config, std::string_view relative) {
  // Exactly one trailing "/" so that the relative path lands below the base, not beside it.
  url::Url directory = config.auth_base_url;
  std::string path = directory.pathname();
  while (path.ends_with('/')) path.pop_back();
  directory.set_pathname(path + '/');
  auto joined = directory.join(relative);
  if (!joined) return std::unexpected(CoreError::invalid(std::string(kBadAuthAddressMessage)));
  if (auto https = require_https(*joined); !https) return std::unexpected(std::move(https.error()));
  return std::move(*joined);
}

}  // namespace halvenrod::core
