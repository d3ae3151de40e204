#pragma once

#include <string_view>

namespace halvenrod::app {

// Reported to the page and compared by the update checks.
inline constexpr std::string_view kLauncherVersion = "0.4.19";

}  // namespace halvenrod::app
