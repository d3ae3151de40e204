// Opens an instance folder, or its logs folder, in the file manager. Nothing outside the data
// folder and nothing reached through a link is ever opened.

#include "commands/open_client_folder.hpp"

#include "dispatch/command_args.hpp"
#include "commands/commands.hpp"
#include "core/instances/instance_registry.hpp"
#include "core/paths/install_folder.hpp"

namespace halvenrod::app {
namespace {

// The error_code overload does not throw: a missing path or one that cannot be examined simply
// reads as false. It follows symlinks, so true does not prove that the path itself is a real
// folder.
bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

void open_client_folder(AppState& state, AppServices& services, std::string_view server_id, bool logs,
                        AppServices::FolderOpened done) {
  // Holds done by reference, so it may be used only until done is moved into the opener's callback
  // below.
  auto fail = [&done](std::string sentence) { done(std::unexpected(std::move(sentence))); };
  // Must come before the id is joined to the data folder: operator/ drops the left side when the
  // right one is an absolute path.
  if (!core::is_valid_server_id(server_id)) return fail(std::string(core::kBadServerIdMessage));
  const auto instance = state.data_dir / core::kInstancesFolder / std::string(server_id);
  if (!is_folder(instance)) return fail(std::string(kInstallFirst));
  auto folder = core::open_install_folder(instance);
  if (!folder) return fail(failure_sentence(std::move(folder.error())));
  auto target = instance;
  if (logs) {
    // Only success matters here; the resolved result is dropped and the path is built again below.
    if (auto ok = core::resolve_in_folder(*folder, "logs"); !ok) return fail(failure_sentence(std::move(ok.error())));
    target /= "logs";
  }
  // Without logs the target is the instance folder already checked above, so in practice this
  // answers for a logs folder that does not exist yet.
  if (!is_folder(target)) return fail(std::string(kLogsAfterFirstStart));
  services.open_folder(target, [done = std::move(done)](std::expected<void, std::string> opened) {
    if (!opened) return done(std::unexpected(std::string(kFolderOpenFailed)));
    done({});
  });
}

void open_client_folder_command(CommandContext& context, const json::Value& args, Reply reply) {
  CommandArgs a("open_client_folder", args);
  auto server_id = a.text("serverId");
  if (!server_id) return reply(std::unexpected(std::move(server_id.error())));
  auto logs = a.boolean("logs");
  if (!logs) return reply(std::unexpected(std::move(logs.error())));
  // The id is passed as a view of the local string, which lives until this call returns; the
  // callback must not capture that view, since it may run later.
  open_client_folder(*context.state, *context.services, *server_id, *logs,
                     [reply = std::move(reply)](std::expected<void, std::string> opened) {
                       if (!opened) return reply(std::unexpected(std::move(opened.error())));
                       reply(null_answer());
                     });
}

}  // namespace halvenrod::app
