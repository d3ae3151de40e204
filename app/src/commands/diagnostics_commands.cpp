// Launch-issue, support-snapshot and world-list commands.

#include "commands/commands.hpp"
#include "dispatch/command_args.hpp"
#include "commands/guard_texts.hpp"
#include "core/instances/instance_registry.hpp"
#include "core/instances/installed_manifest.hpp"
#include "core/launch_issue/launch_issue.hpp"
#include "core/local_worlds/local_worlds.hpp"
#include "state/version.hpp"

namespace halvenrod::app {
namespace {

// The instance folder named by the command's "serverId", or the rejection.
std::expected<std::filesystem::path, std::string> instance_argument(const AppState& state, std::string_view command,
                                                                    const json::Value& args) {
  auto server_id = CommandArgs(command, args).text("serverId");
  if (!server_id) return std::unexpected(std::move(server_id.error()));
  auto dir = core::instance_dir(state.data_dir, *server_id);
  if (!dir) return std::unexpected(failure_sentence(std::move(dir.error())));
  return std::move(*dir);
}

}  // namespace

CommandAnswer launch_issue_command(CommandContext& context, const json::Value& args) {
  HALV_TRY_ARG(instance, instance_argument(*context.state, "launch_issue", args));
  const auto issue = core::read_launch_issue(instance);
  if (!issue) return null_answer();
  return core::launch_issue_json(*issue);
}

CommandAnswer support_snapshot_command(CommandContext& context, const json::Value& args) {
  HALV_TRY_ARG(instance, instance_argument(*context.state, "support_snapshot", args));
  return core::support_snapshot_json(kLauncherVersion, core::read_launch_issue(instance));
}

CommandAnswer last_local_world_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("last_local_world", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  AppState& state = *context.state;
  // "No world" comes before the id check: these answers are not errors for the page.
  if (state.verification || !state.startup_acknowledged.load() || !state.config.local_client) return null_answer();
  auto dir = core::instance_dir(state.data_dir, server_id);
  if (!dir) return refuse(std::move(dir.error()));
  if (!core::has_installed_manifest(*dir)) return null_answer();
  try {
    auto world = core::scan_local_worlds_task(*dir);
    if (!world) return refuse(std::move(world.error()));
    if (!*world) return null_answer();
    return core::local_world_json(**world);
  } catch (const std::exception&) {
    // Out of memory while reading a world: the list is simply not available this time.
    return refuse(core::kWorldListFailedMessage);
  }
}

}  // namespace halvenrod::app
