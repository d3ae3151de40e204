#pragma once
// The embedded update-trust record; the record and its reader live with the release rules.

#include <string_view>

#include "core/launcher_update/updater_trust.hpp"

namespace halvenrod::app {

using core::read_updater_trust;
using core::UpdaterTrust;

// The record compiled into the executable.
std::string_view embedded_updater_trust_text();

}  // namespace halvenrod::app
