// The LAN start: the home server's trusted-device record buys a short LAN session, the pack is
// proved intact from disk, the runtime comes from the download cache, and the game joins the
// home game server directly with its account clients and agent pointed at the home server.

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "dispatch/command_args.hpp"
#include "dispatch/command_failure.hpp"
#include "commands/commands.hpp"
#include "commands/guard_texts.hpp"
#include "common/crypto/uuid.hpp"
#include "common/url/url.hpp"
#include "core/config/config_checks.hpp"
#include "core/credentials/credential_entries.hpp"
#include "core/install/instance_state.hpp"
#include "core/installed_pack_check/installed_pack_check.hpp"
#include "core/instances/instance_registry.hpp"
#include "core/jvm_memory_args/jvm_memory_args.hpp"
#include "core/lan_auth/lan_device.hpp"
#include "core/lan_auth/lan_session.hpp"
#include "core/shader_probe/shader_probe.hpp"
#include "core/user_settings/user_settings.hpp"
#include "launch/runtime_preparation.hpp"
#include "launch/start_handoff.hpp"

namespace halvenrod::app {
namespace {

namespace fs = std::filesystem;
using core::LaunchIssueCode;

inline constexpr std::string_view kFinishGameOrSignIn = "Заверши игру или настройку HALV ID перед запуском по LAN";
inline constexpr std::string_view kTrustDeviceFirst = "Заранее привяжи это устройство в аккаунте HALV ID";
inline constexpr std::string_view kDeviceOfAnotherAccount = "Это устройство привязано к другому HALV ID";
inline constexpr std::string_view kLanInterrupted = "Подготовка запуска по LAN прервана";
inline constexpr std::string_view kPackWithoutLan = "Для этой сборки не настроен вход по LAN";
inline constexpr std::string_view kBadGameServerAddress = "Неверный адрес игрового сервера";
inline constexpr std::string_view kBadServerAddress = "Неверный адрес сервера";

core::CoreError lan_not_configured_message() { return core::CoreError::invalid(kPackWithoutLan); }

// Owns copies of all it needs except the event channel, which is borrowed, so the task reads
// nothing from the shared state.
struct LanInput {
  core::EventSink& events;
  fs::path instance;
  core::LauncherConfig config;
  std::string server_id;
  fs::path data_dir;
  core::Session session;
  std::uint32_t heap_mb = 0;
};


std::string address_text(const core::SocketAddressV4& address) {
  const auto& o = address.octets;
  return fmt::format("{}.{}.{}.{}:{}", o[0], o[1], o[2], o[3], address.port);
}

// Holds the instance lock from its first step. Each check returns its error at once, and the lock
// leaves this function only inside a finished PreparedStart.
core::CoreResult<PreparedStart> lan_launch_task(LanInput input) {
  auto lock = core::lock_instance(input.instance);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // A leftover probe is undone before the pack check and the options checkpoint, so neither of
  // them meets the probe's shader settings.
  if (auto restored = core::restore_iris_probe(input.instance); !restored) {
    core::record_launch_issue(input.instance, LaunchIssueCode::ShaderProbeFailed);
    return std::unexpected(std::move(restored.error()));
  }
  auto pack = core::check_installed_pack(*lock, input.config, input.server_id, input.events, core::PackCheckKind::Lan);
  if (!pack) return std::unexpected(std::move(pack.error()));
  // A failed checkpoint ends the start here, before any runtime work begins.
  if (auto kept = core::checkpoint_user_settings(input.instance); !kept) return std::unexpected(std::move(kept.error()));
  if (auto valid = core::validate_launcher_config(input.config); !valid) return std::unexpected(valid.error());
  if (auto valid = core::validate_manifest(pack->manifest, input.config); !valid) return std::unexpected(valid.error());
  if (auto valid = core::validate_session(input.session); !valid) return std::unexpected(valid.error());
  // The LAN settings belong to one server. A manifest with another server id is refused, and the
  // test for an absent value must come before the dereference below.
  if (!input.config.lan || input.config.lan->server_id != pack->manifest.server_id) {
    return std::unexpected(lan_not_configured_message());
  }
  const core::LanConfig lan = *input.config.lan;
  core::LauncherConfig lan_config = input.config;
  // Only this copy points at the home server's origin. It serves the account arguments and the
  // agent, while the pack and the runtime inputs keep the unchanged configuration.
  lan_config.auth_base_url = lan.origin;

  // Both bounds are allowed values. The check comes before the runtime preparation, so a bad heap
  // size costs no install work.
  if (input.heap_mb < core::kMinRamMb || input.heap_mb > core::kMaxRamMb) {
    return std::unexpected(core::CoreError::invalid(core::kBadHeapSizeMessage));
  }
  // The address goes through the URL parser so that host and port come out separately, as
  // prepare_lan_runtime takes them.
  auto server = url::parse("minecraft://" + address_text(lan.server_address));
  if (!server) return std::unexpected(core::CoreError::invalid(kBadGameServerAddress));
  if (server->hostname().empty()) return std::unexpected(core::CoreError::invalid(kBadServerAddress));
  // Falls back to 25565, the usual Minecraft server port, when the parsed address reports none.
  const std::uint16_t port = server->port().value_or(25565);

  const RuntimeInputs inputs{input.config, input.data_dir, pack->manifest, input.instance, input.events};
  auto game = prepare_lan_runtime(inputs, lan_config, input.session, server->hostname(), port);
  if (!game) return std::unexpected(std::move(game.error()));
  if (auto memory = core::apply_jvm_memory_args(game->jvm_args, input.heap_mb); !memory) {
    return std::unexpected(std::move(memory.error()));
  }
  // The lock moves along with the game, so the instance stays locked between the preparation and
  // the handoff.
  return PreparedStart{std::move(*game), std::move(pack->summary), std::move(*lock)};
}

}  // namespace

// Does the guards and the account work itself, then passes the file and runtime work to
// lan_launch_task. Failures tied to the instance are recorded there as a launch issue, but the
// early refusals leave the instance as it was.
CommandAnswer launch_lan_game_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("launch_lan_game", args);
  HALV_TRY_ARG(shaders_flag, a.optional_boolean("withoutShaders"));
  const bool without_shaders = shaders_flag.value_or(false);
  AppState& state = *context.state;
  core::EventSink& events = context.services->events();
  if (state.verification || !state.startup_acknowledged.load()) return refuse(kLanUnavailable);
  // Taken before the running-game and account-flow tests, so those are read with the operation
  // lock already in hand.
  HALV_TAKE_OPERATION_LOCK(state, kBusyPack);
  if (state.game_running->load()) return refuse(kFinishGameOrSignIn);
  if (state.account_flow.lock()->has_value()) return refuse(kFinishGameOrSignIn);
  if (!state.config.lan) return refuse(kLanNotConfigured);
  const core::LanConfig& lan = *state.config.lan;

  auto entry = core::device_entry(context.services->credential_store(), state.config, lan);
  if (!entry) return refuse(entry.error());
  auto device = core::load_lan_device(*entry);
  if (!device) return refuse(std::move(device.error()));
  // Loading has two layers: an error means the record could not be read, while success with no
  // value means this device was never bound.
  if (!device->has_value()) return refuse(kTrustDeviceFirst);
  {
    // The block limits how long the session stays locked: the guard is gone before the home server
    // is asked for a LAN session.
    auto session = state.session.lock();
    if (session->has_value()) {
      // Ids are compared as parsed UUIDs, so a difference in spelling alone does not count as
      // another account. An id that does not parse is refused like a mismatch. With nobody signed
      // in, the device record alone decides.
      const auto signed_in = crypto::Uuid::parse((*session)->selected_profile.id);
      const auto bound = crypto::Uuid::parse((**device).selected_profile.id);
      if (!signed_in || !bound || *signed_in != *bound) return refuse(kDeviceOfAnotherAccount);
    }
  }

  auto instance_result = core::instance_dir(state.data_dir, lan.server_id);
  if (!instance_result) return refuse(std::move(instance_result.error()));
  const fs::path instance = std::move(*instance_result);
  (void)core::clear_launch_issue(instance);
  // Without an installed manifest there is nothing to prove from disk, so the start ends before
  // the LAN session is requested.
  if (!core::has_installed_manifest(instance)) {
    core::record_launch_issue(instance, LaunchIssueCode::OfflineFilesIncomplete);
    return refuse(core::kLanNeedsOnlineCheckMessage);
  }
  auto first_heap = check_launch_memory(state, instance);
  if (!first_heap) return refuse(first_heap.error());

  // Opened after the local checks, so a missing pack or an unsuitable heap is reported without
  // contacting the home server.
  auto lan_session = core::open_lan_session(lan, **device);
  if (!lan_session) {
    core::record_launch_issue(instance, LaunchIssueCode::AccountUnavailable);
    return refuse(std::move(lan_session.error()));
  }

  LanInput input{events, instance, state.config, lan.server_id, state.data_dir, std::move(*lan_session), *first_heap};
  // The result has two layers: the outer one tells whether the task ran to its end, with
  // kLanInterrupted as the sentence when it did not, and the inner one carries the task's own
  // error.
  return finish_prepared_start(events, state, instance,
                               run_to_end([&] { return lan_launch_task(std::move(input)); }), kLanInterrupted,
                               without_shaders);
}

}  // namespace halvenrod::app
