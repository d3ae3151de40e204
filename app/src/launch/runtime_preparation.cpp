/*
 * Turns a launch flow's inputs into a game command from one of two sources: the online starts go
 * to the core tasks, while the offline and LAN starts set up an installer here and run it against
 * the cache. For those two the player's identity goes onto the installer before it runs, because
 * the command is built from it. The LAN start then adds account and agent arguments to the
 * finished command.
 */
#include "launch/runtime_preparation.hpp"

#include <utility>

#include "common/crypto/uuid.hpp"
#include "core/account_args/account_args.hpp"
#include "core/auth_agent/auth_agent.hpp"
#include "core/game/game_setup.hpp"
#include "core/game/runtime_install_handler.hpp"
#include "core/game/runtime_preparation.hpp"
#include "tessellark/download/blocking.hpp"
#include "tessellark/moj/installer.hpp"

namespace halvenrod::app {
namespace {

inline constexpr std::string_view kCheckingInstalledGame = "Проверяем установленный Minecraft";

// RuntimeInputs holds the event channel by reference, so the pointer passed on is not null.
core::RuntimeTaskInputs task_inputs(const RuntimeInputs& in) {
  return core::RuntimeTaskInputs{&in.events, in.config, in.manifest, in.data_dir, in.instance};
}

// The install from the download cache alone: nothing of the game runtime is fetched, a file
// the cache cannot serve fails the start.
core::CoreResult<tessellark::Game> run_runtime_installer(tessellark::LoaderInstaller& installer,
                                                         const RuntimeInputs& in) {
  // Has to be a named local: a temporary would be destroyed at the end of this line, before
  // install_loader runs.
  const tessellark::OfflineModeScope cache_only(true);
  core::RuntimeInstallHandler handler(in.data_dir / "runtime", in.events);
  auto game = tessellark::install_loader(installer, handler);
  // The report takes the handler that followed this install as well as the error, so the handler
  // must still be alive here.
  if (!game) return std::unexpected(core::report_install_failure(in.instance, game.error(), handler));
  return std::move(*game);
}

}  // namespace

core::CoreResult<void> install_runtime(const RuntimeInputs& inputs) {
  // The prepared value is dropped, as an install without a start needs just the success or the
  // error.
  auto prepared = core::install_runtime_task(task_inputs(inputs));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return {};
}

core::CoreResult<tessellark::Game> prepare_local_client(const RuntimeInputs& inputs, const core::Session& session,
                                                        std::uint32_t heap_mb) {
  return core::prepare_local_client_task(task_inputs(inputs), session, heap_mb);
}

core::CoreResult<tessellark::Game> prepare_server_launch(const RuntimeInputs& inputs, const core::Server& entry,
                                                         const core::Session& session, std::uint32_t heap_mb) {
  return core::prepare_server_launch_task(task_inputs(inputs), entry, session, heap_mb);
}

core::CoreResult<tessellark::Game> prepare_offline_runtime(const RuntimeInputs& inputs, const core::Profile& player) {
  auto installer = core::game_installer_setup(inputs.manifest, inputs.data_dir, inputs.instance);
  if (!installer) return std::unexpected(std::move(installer.error()));
  // Must precede the install, which produces the command for this player. A failure returns before
  // any progress is shown.
  if (auto identity = core::apply_local_player_identity(*installer, player); !identity) {
    return std::unexpected(std::move(identity.error()));
  }
  core::emit_installation_progress(inputs.events, {"runtime", std::string(kCheckingInstalledGame), 0, 0});
  return run_runtime_installer(*installer, inputs);
}

core::CoreResult<tessellark::Game> prepare_lan_runtime(const RuntimeInputs& inputs,
                                                       const core::LauncherConfig& lan_config,
                                                       const core::Session& lan_session, std::string_view host,
                                                       std::uint16_t port) {
  auto installer = core::game_installer_setup(inputs.manifest, inputs.data_dir, inputs.instance);
  if (!installer) return std::unexpected(std::move(installer.error()));
  // The home server's player, as a server start sets it: multiplayer and chat stay on.
  auto id = crypto::Uuid::parse(lan_session.selected_profile.id);
  // An id that is not a UUID is refused here, before the installer runs and before any progress is
  // shown.
  if (!id) return std::unexpected(core::CoreError::invalid(core::kBadProfileMessage));
  auto& moj = installer->moj;
  moj.set_offline_identity(*id, lan_session.selected_profile.name);
  moj.reset_identity_texts();
  // Makes the game join the server on its own after starting. The host is copied into a string
  // because the parameter is only a view of the caller's text.
  moj.quick_play = tessellark::QuickPlay{tessellark::QuickPlay::Kind::Multiplayer, {}, std::string(host), port};
  core::emit_installation_progress(inputs.events, {"runtime", std::string(core::kCheckingRuntimeMessage), 0, 0});
  auto game = run_runtime_installer(*installer, inputs);
  if (!game) return game;
  // Works on the finished game, so it follows the install. It takes the address from lan_config,
  // which the caller has pointed at the home server.
  if (auto account = core::apply_account_args(*game, lan_session, lan_config.auth_base_url); !account) {
    return std::unexpected(std::move(account.error()));
  }
  auto root = core::runtime_root(inputs.data_dir);
  if (!root) return std::unexpected(std::move(root.error()));
  auto agent = core::auth_agent_args(lan_config, *root);
  if (!agent) return std::unexpected(std::move(agent.error()));
  // Appended after the arguments the installer produced. The heap arguments are not set here: the
  // caller applies them to the same list afterwards.
  game->jvm_args.insert(game->jvm_args.end(), agent->begin(), agent->end());
  return game;
}

}  // namespace halvenrod::app
