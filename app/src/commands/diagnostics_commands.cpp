// Launch-issue, support-snapshot and world-list commands.

#include "commands/commands.hpp"
#include "command_args.hpp"
#include "commands/guard_texts.hpp"
#include "core/instances/instance_registry.hpp"

namespace halvenrod::app {
namespace {

// The instance folder named by the command's "serverId", or the rejection.
std::expected<std::filesystem::path, std::string> instance_argument(const AppState& state, std::string_view command,
                                                                    const json::Value& args) {
  auto server_id = CommandArgs(command, args).text("serverId");
  if (!server_id) return std::unexpected(std::move(server_id.error()));
  auto dir = core::instance_dir(state.data_dir, *server_id);
  if (!dir) return std::unexpected(core::user_message(std::move(dir.error())));
  return std::move(*dir);
}

}  // namespace

CommandAnswer launch_issue_command(CommandContext& context, const json::Value& args) {
  HALV_TRY_ARG(instance, instance_argument(*context.state, "launch_issue", args));
  return refuse(kNotAvailableYet);
}

CommandAnswer support_snapshot_command(CommandContext& context, const json::Value& args) {
  HALV_TRY_ARG(instance, instance_argument(*context.state, "support_snapshot", args));
  return refuse(kNotAvailableYet);
}

CommandAnswer last_local_world_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("last_local_world", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  AppState& state = *context.state;
  // "No world" comes before the id check: these answers are not errors for the page.
  if (state.verification || !state.startup_acknowledged.load() || !state.config.local_client) return null_answer();
  if (auto dir = core::instance_dir(state.data_dir, server_id); !dir) {
    return refuse(core::user_message(std::move(dir.error())));
  }
  return refuse(kNotAvailableYet);
}

}  // namespace halvenrod::app
