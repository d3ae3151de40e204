// Install-plan, preparation and launch commands: the dispatcher's guards in their order, then
// the pack step of the server flow. Preparing the game runtime and starting the game arrive
// with the launch flow.

#include <algorithm>

#include "commands/commands.hpp"
#include "command_args.hpp"
#include "commands/guard_texts.hpp"
#include "core/catalog/catalog.hpp"
#include "core/install/install_pack.hpp"
#include "core/instances/instance_registry.hpp"
#include "core/manifest/manifest.hpp"

namespace halvenrod::app {
namespace {

inline constexpr std::string_view kPackDownloadFailed = "Не удалось скачать файлы сборки. Уже скачанные файлы сохранены";
inline constexpr std::string_view kRetrySuffix = ". Проверь интернет и нажми «Повторить запуск».";
inline constexpr std::string_view kServerNotInCatalog = "Сервер отсутствует в каталоге";

// Catalog, manifest, instance lock and the pack install transaction.
CommandAnswer install_server_pack(CommandContext& context, std::string_view server_id) {
  AppState& state = *context.state;
  auto folder = core::instance_dir(state.data_dir, server_id);
  if (!folder) return refuse(std::move(folder.error()));
  auto catalog = core::fetch_catalog(state.config, state.data_dir);
  if (!catalog) return refuse(std::move(catalog.error()));
  auto server = std::find_if(catalog->servers.begin(), catalog->servers.end(),
                             [&](const core::Server& s) { return s.id == server_id; });
  if (server == catalog->servers.end()) return refuse(kServerNotInCatalog);
  auto fetched = core::fetch_pack_manifest(state.config, *server);
  if (!fetched) return refuse(std::move(fetched.error()));
  auto lock = core::lock_instance(*folder);
  if (!lock) return refuse(std::move(lock.error()));
  auto summary = core::install_pack(*lock, state.config, fetched->manifest, fetched->hash, context.services->events());
  if (!summary) {
    if (summary.error().kind == core::CoreErrorKind::Network) {
      return refuse(std::string(kPackDownloadFailed) + std::string(kRetrySuffix));
    }
    return refuse(std::move(summary.error()));
  }
  if (state.config.local_client) {
    if (auto ok = core::store_installed_manifest(*lock, fetched->text, fetched->hash); !ok) {
      return refuse(std::move(ok.error()));
    }
  }
  return core::write_repair_summary(*summary);
}

// The operation lock (busy: the pack sentence), then the running game, then verification mode.
CommandAnswer server_flow(CommandContext& context, std::string_view server_id, bool launch) {
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyPack);
  if (state.game_running->load()) return refuse(kGameAlreadyRunning);
  if (state.verification) return refuse(kVerificationNoInstall);
  if (launch) return refuse(kNotAvailableYet);
  return install_server_pack(context, server_id);
}

}  // namespace

CommandAnswer pack_install_plan_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("pack_install_plan", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  AppState& state = *context.state;
  if (state.game_running->load() || state.verification) return refuse(kPlanUnavailable);
  HALV_TAKE_OPERATION_LOCK(state, kBusyLauncher);
  auto plan = core::pack_install_plan(state.config, state.data_dir, server_id);
  if (!plan) return refuse(std::move(plan.error()));
  return core::write_install_plan(*plan);
}

CommandAnswer prepare_server_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("prepare_server", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  return server_flow(context, server_id, false);
}

CommandAnswer launch_game_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("launch_game", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  HALV_TRY_ARG(without_shaders, a.optional_boolean("withoutShaders"));
  AppState& state = *context.state;
  if (!state.startup_acknowledged.load()) return refuse(kWaitForStartup);
  return server_flow(context, server_id, true);
}

CommandAnswer launch_offline_game_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("launch_offline_game", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  HALV_TRY_ARG(world_key, a.optional_text("worldKey"));
  HALV_TRY_ARG(without_shaders, a.optional_boolean("withoutShaders"));
  AppState& state = *context.state;
  if (state.verification || !state.config.local_client || !state.startup_acknowledged.load()) {
    return refuse(kOfflineUnavailable);
  }
  HALV_TAKE_OPERATION_LOCK(state, kBusyPack);
  return refuse(kNotAvailableYet);
}

CommandAnswer launch_lan_game_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("launch_lan_game", args);
  HALV_TRY_ARG(without_shaders, a.optional_boolean("withoutShaders"));
  AppState& state = *context.state;
  if (state.verification || !state.startup_acknowledged.load()) return refuse(kLanUnavailable);
  HALV_TAKE_OPERATION_LOCK(state, kBusyPack);
  return refuse(kNotAvailableYet);
}

}  // namespace halvenrod::app
