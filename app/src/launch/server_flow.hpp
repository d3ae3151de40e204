#pragma once
// The online start and the server preparation: one flow from the catalog to the running game
// (or, when only preparing, to the installed pack and game runtime).

#include <expected>
#include <string>
#include <string_view>

#include "core/install/instance_state.hpp"
#include "dispatch/dispatcher.hpp"

namespace halvenrod::app {

enum class FlowMode { Prepare, Launch };

// Runs with the operation lock held by the caller. Every refusal is the page's sentence; most
// are also recorded as the instance's launch issue.
std::expected<core::RepairSummary, std::string> run_server_flow(CommandContext& context, std::string_view server_id,
                                                                FlowMode mode, bool without_shaders);

}  // namespace halvenrod::app
