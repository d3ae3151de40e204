#pragma once
// Addresses of the account service, built on the configured base address.

#include <string_view>

#include "common/url/url.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadAuthAddressMessage = "Неверный адрес авторизации";

// The base with every trailing "/" of its path replaced by exactly one, `relative` joined
// onto it, and the HTTPS rule applied to the result.
CoreResult<url::Url> auth_service_url(const LauncherConfig& config, std::string_view relative);

}  // namespace halvenrod::core
