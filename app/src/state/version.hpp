#pragma once

#include <string_view>

namespace halvenrod::app {

// Reported to the page and compared by the update checks. Defined by the executable (see
// app/version), not by the app library.
extern const std::string_view kLauncherVersion;

}  // namespace halvenrod::app
