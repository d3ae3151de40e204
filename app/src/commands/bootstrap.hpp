#pragma once

#include <expected>
#include <string>

#include "state/app_services.hpp"
#include "state/app_state.hpp"

namespace halvenrod::app {

// The BootstrapState JSON text, or the one sentence of a failure. Fills the session cache
// from the credential store when it is empty (outside verification mode).
std::expected<std::string, std::string> bootstrap_state(AppState& state, AppServices& services);

}  // namespace halvenrod::app
