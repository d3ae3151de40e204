#pragma once
// The configuration text embedded at build time (generated from HALV_CONFIG_FILE).

#include <string_view>

namespace halvenrod::core {
extern const std::string_view kBuiltinLauncherConfig;
}
