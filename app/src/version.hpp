#pragma once

#include "core/catalog/load_catalog.hpp"

namespace halvenrod::app {

// Reported to the page and compared by the update checks.
using core::kLauncherVersion;

}  // namespace halvenrod::app
