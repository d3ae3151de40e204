// Launch-issue, support-snapshot and world-list commands.

#include "commands/commands.hpp"
#include "command_args.hpp"
#include "commands/guard_texts.hpp"
#include "core/instances/instance_registry.hpp"

namespace halvenrod::app {

CommandAnswer launch_issue_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("launch_issue", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  if (auto dir = core::instance_dir(context.state->data_dir, server_id); !dir) {
    return refuse(core::user_message(std::move(dir.error())));
  }
  return refuse(kNotAvailableYet);
}

CommandAnswer support_snapshot_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("support_snapshot", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  if (auto dir = core::instance_dir(context.state->data_dir, server_id); !dir) {
    return refuse(core::user_message(std::move(dir.error())));
  }
  return refuse(kNotAvailableYet);
}

CommandAnswer last_local_world_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("last_local_world", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  AppState& state = *context.state;
  if (state.verification || !state.startup_acknowledged.load() || !state.config.local_client) return null_answer();
  if (auto dir = core::instance_dir(state.data_dir, server_id); !dir) {
    return refuse(core::user_message(std::move(dir.error())));
  }
  return refuse(kNotAvailableYet);
}

}  // namespace halvenrod::app
