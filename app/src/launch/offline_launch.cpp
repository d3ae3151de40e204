// The offline start: the pack an earlier online start installed, proved intact from disk, the
// game runtime from the download cache, the player of the cached session, the instance's
// offline profile or the game's default player; no network at all.

#include <optional>
#include <utility>

#include "dispatch/command_args.hpp"
#include "dispatch/command_failure.hpp"
#include "commands/commands.hpp"
#include "commands/guard_texts.hpp"
#include "core/config/config_checks.hpp"
#include "core/install/instance_state.hpp"
#include "core/installed_pack_check/installed_pack_check.hpp"
#include "core/instances/instance_registry.hpp"
#include "core/jvm_memory_args/jvm_memory_args.hpp"
#include "core/local_worlds/local_worlds.hpp"
#include "core/offline_profile/offline_profile.hpp"
#include "core/shader_probe/shader_probe.hpp"
#include "core/user_settings/user_settings.hpp"
#include "launch/runtime_preparation.hpp"
#include "launch/start_handoff.hpp"

namespace halvenrod::app {
namespace {

namespace fs = std::filesystem;
using core::LaunchIssueCode;

inline constexpr std::string_view kGameAlreadyWorking = "Игра уже работает";
inline constexpr std::string_view kOfflineInterrupted = "Подготовка автономного запуска прервана";
inline constexpr std::string_view kOfflineNotForThisClient = "Автономная игра недоступна для этого клиента.";
inline constexpr std::string_view kDefaultPlayerName = "Player";

struct OfflineInput {
  core::EventSink& events;
  fs::path instance;
  core::LauncherConfig config;
  std::string server_id;
  fs::path data_dir;
  std::optional<core::Profile> account;
  std::optional<std::string> world_key;
  std::uint32_t heap_mb = 0;
};


// Opens the chosen world right after the game starts.
void quick_play_args(const core::LocalWorld& world, tessellark::Game& game) {
  // Flag and folder are two entries of the list, so a folder named "New World" stays one argument
  // despite its space.
  game.game_args.push_back("--quickPlaySingleplayer");
  game.game_args.push_back(world.folder);
}

// Works under the instance lock from the first step to the returned PreparedStart. The player is
// settled before the runtime is prepared because the installer needs the identity first.
core::CoreResult<PreparedStart> offline_launch_task(OfflineInput input) {
  auto lock = core::lock_instance(input.instance);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (auto restored = core::restore_iris_probe(input.instance); !restored) {
    core::record_launch_issue(input.instance, LaunchIssueCode::ShaderProbeFailed);
    return std::unexpected(std::move(restored.error()));
  }
  auto pack = core::check_installed_pack(*lock, input.config, input.server_id, input.events, core::PackCheckKind::Offline);
  if (!pack) return std::unexpected(std::move(pack.error()));

  // The player comes from the first source that has one: the cached account, the profile stored in
  // the instance, then the default. The stored profile is read only without an account, so an
  // unreadable one cannot stop a start that has an account.
  std::optional<core::Profile> player = std::move(input.account);
  if (!player) {
    auto stored = core::read_offline_profile(input.instance);
    // A read error ends the start. A successful read without a profile is no error and leads on to
    // the default player.
    if (!stored) return std::unexpected(std::move(stored.error()));
    player = std::move(*stored);
  }
  if (auto valid = core::validate_launcher_config(input.config); !valid) return std::unexpected(valid.error());
  if (auto valid = core::validate_manifest(pack->manifest, input.config); !valid) return std::unexpected(valid.error());
  if (!input.config.local_client) return std::unexpected(core::CoreError::invalid(kOfflineNotForThisClient));
  if (!player) player = core::Profile{core::default_offline_uuid().to_string(), std::string(kDefaultPlayerName)};

  const RuntimeInputs inputs{input.config, input.data_dir, pack->manifest, input.instance, input.events};
  auto game = prepare_offline_runtime(inputs, *player);
  if (!game) return std::unexpected(std::move(game.error()));
  if (auto memory = core::apply_jvm_memory_args(game->jvm_args, input.heap_mb); !memory) {
    return std::unexpected(std::move(memory.error()));
  }
  // Without a key the game starts with no world argument. The check needs the manifest's Minecraft
  // version, so it can run only after the pack check, and a world that fails it stops the start
  // instead of opening the game without it.
  if (input.world_key) {
    auto world = core::check_quick_play_world(input.instance, pack->manifest.minecraft, *input.world_key);
    if (!world) {
      core::record_launch_issue(input.instance, LaunchIssueCode::GameStartFailed);
      return std::unexpected(std::move(world.error()));
    }
    quick_play_args(*world, *game);
  }
  // The last step that can fail: a start stopped by the runtime or the world check has not touched
  // the options checkpoint.
  if (auto kept = core::checkpoint_user_settings(input.instance); !kept) return std::unexpected(std::move(kept.error()));
  return PreparedStart{std::move(*game), std::move(pack->summary), std::move(*lock)};
}

}  // namespace

// Decides on the UI-visible guards, copies what the task needs out of the shared state, and leaves
// the rest to offline_launch_task.
CommandAnswer launch_offline_game_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("launch_offline_game", args);
  HALV_TRY_ARG(server_id, a.text("serverId"));
  HALV_TRY_ARG(world_key, a.optional_text("worldKey"));
  HALV_TRY_ARG(shaders_flag, a.optional_boolean("withoutShaders"));
  const bool without_shaders = shaders_flag.value_or(false);
  AppState& state = *context.state;
  core::EventSink& events = context.services->events();
  // These conditions depend on neither the instance nor another operation, so they are answered
  // before the operation lock is taken.
  if (state.verification || !state.config.local_client || !state.startup_acknowledged.load()) {
    return refuse(kOfflineUnavailable);
  }
  HALV_TAKE_OPERATION_LOCK(state, kBusyPack);
  if (state.game_running->load()) return refuse(kGameAlreadyWorking);
  auto instance_result = core::instance_dir(state.data_dir, server_id);
  if (!instance_result) return refuse(std::move(instance_result.error()));
  // The guards above return before the old launch issue is cleared, so a start refused because a
  // game is running leaves the recorded issue in place.
  const fs::path instance = std::move(*instance_result);
  (void)core::clear_launch_issue(instance);
  // An online start must have stored a manifest first. The missing one is recorded as well as
  // answered, so the instance keeps the reason.
  if (!core::has_installed_manifest(instance)) {
    core::record_launch_issue(instance, LaunchIssueCode::OfflineFilesIncomplete);
    return refuse(core::kOfflineNeedsOnlineCheckMessage);
  }
  // The heap size found here travels in the input and becomes the JVM memory arguments.
  auto first_heap = check_launch_memory(state, instance);
  if (!first_heap) return refuse(first_heap.error());

  std::optional<core::Profile> account;
  // The profile is copied while the session guard is held, since the task runs after the guard is
  // gone. No session is no error here: the player then comes from the instance or the default.
  if (auto session = state.session.lock(); session->has_value()) account = (*session)->selected_profile;

  OfflineInput input{events,         instance, state.config, server_id, state.data_dir, std::move(account),
                     std::move(world_key), *first_heap};
  // The lambda borrows input and moves it into the task, so it can be run only once.
  return finish_prepared_start(events, state, instance,
                               run_to_end([&] { return offline_launch_task(std::move(input)); }), kOfflineInterrupted,
                               without_shaders);
}

}  // namespace halvenrod::app
