// Opens an instance folder, or its logs folder, in the file manager. Nothing outside the data
// folder and nothing reached through a link is ever opened.

#include "commands/open_client_folder.hpp"

#include "dispatch/command_args.hpp"
#include "commands/commands.hpp"
#include "core/instances/instance_registry.hpp"
#include "core/paths/install_folder.hpp"

namespace halvenrod::app {
namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::expected<void, std::string> open_client_folder(AppState& state, AppServices& services,
                                                    std::string_view server_id, bool logs) {
  if (!core::is_valid_server_id(server_id)) return std::unexpected(std::string(core::kBadServerIdMessage));
  const auto instance = state.data_dir / core::kInstancesFolder / std::string(server_id);
  if (!is_folder(instance)) return std::unexpected(std::string(kInstallFirst));
  auto folder = core::open_install_folder(instance);
  if (!folder) return std::unexpected(failure_sentence(std::move(folder.error())));
  auto target = instance;
  if (logs) {
    if (auto ok = core::resolve_in_folder(*folder, "logs"); !ok) {
      return std::unexpected(failure_sentence(std::move(ok.error())));
    }
    target /= "logs";
  }
  if (!is_folder(target)) return std::unexpected(std::string(kLogsAfterFirstStart));
  if (!services.open_folder(target)) return std::unexpected(std::string(kFolderOpenFailed));
  return {};
}

CommandAnswer open_client_folder_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("open_client_folder", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  HALV_TRY_ARG(logs, a.boolean("logs"));
  auto opened = open_client_folder(*context.state, *context.services, server_id, logs);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return null_answer();
}

}  // namespace halvenrod::app
