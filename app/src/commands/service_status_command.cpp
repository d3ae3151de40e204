/*
 * Probes the built-in service targets and answers with their status as JSON, or with a null answer
 * instead of an error when there is no status.
 */
#include "commands/commands.hpp"
#include "core/service_status/service_status.hpp"

namespace halvenrod::app {

CommandAnswer service_status_command(CommandContext& context, const json::Value&) {
  const AppState& state = *context.state;
  auto status = core::probe_services(state.config, state.verification, core::builtin_probe_targets());
  if (!status) return null_answer();
  return core::service_status_json(*status);
}

}  // namespace halvenrod::app
