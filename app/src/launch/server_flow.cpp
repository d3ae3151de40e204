/*
 * Brings one server's pack from the catalog onto disk and, in launch mode, on to a running game.
 * Both modes share the path up to the runtime step, where they part. Local checks come first, then
 * the catalog and manifest downloads, and the instance is locked before its pack is installed.
 * That lock is held through the preparation and finally handed to start_and_watch. Refusals return
 * as sentences, many of them after a launch issue was recorded in the instance.
 */
#include "launch/server_flow.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "dispatch/command_failure.hpp"
#include "commands/guard_texts.hpp"
#include "core/auth/auth_client.hpp"
#include "core/catalog/catalog.hpp"
#include "core/install/install_pack.hpp"
#include "core/instances/instance_registry.hpp"
#include "core/jvm_memory_args/jvm_memory_args.hpp"
#include "core/manifest/manifest.hpp"
#include "core/offline_profile/offline_profile.hpp"
#include "core/paths/install_folder.hpp"
#include "core/shader_probe/shader_probe.hpp"
#include "core/user_settings/user_settings.hpp"
#include "launch/runtime_preparation.hpp"
#include "launch/start_handoff.hpp"
#include "launch/settings_guard.hpp"

namespace halvenrod::app {
namespace {

using core::LaunchIssueCode;
namespace fs = std::filesystem;

inline constexpr std::string_view kServerNotInCatalog = "Сервер отсутствует в каталоге";
inline constexpr std::string_view kTestProfileOnly = "Это тестовый профиль доставки. Игровой сервер ещё не подключён";
inline constexpr std::string_view kSignInBeforeLaunch = "Войди в HALV ID перед запуском игры";
inline constexpr std::string_view kPackDownloadFailed = "Не удалось скачать файлы сборки. Уже скачанные файлы сохранены";
inline constexpr std::string_view kClientPreparationInterrupted = "Подготовка клиента прервана";
inline constexpr std::string_view kGamePreparationInterrupted = "Подготовка игры прервана";

using FlowResult = std::expected<core::RepairSummary, std::string>;

// Two overloads, so that an already built sentence is moved while a constant is copied into a
// string.
std::unexpected<std::string> fail(std::string sentence) { return std::unexpected(std::move(sentence)); }
std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// A refresh for a start: its failure is recorded in the instance.
std::expected<core::Session, std::string> refresh_for_launch(CommandContext& context, const fs::path& instance) {
  AppState& state = *context.state;
  const core::AccountContext account{state.config, state.session, context.services->credential_store()};
  return core::refresh_session(account, [&](core::SessionIssue issue) {
    // A session issue whose name matches no launch issue code is not recorded. The refresh error
    // itself still reaches the caller.
    if (auto code = core::code_from_name(core::session_issue_code(issue))) core::record_launch_issue(instance, *code);
  });
}

bool has_cached_session(AppState& state) { return state.session.lock()->has_value(); }

}  // namespace

// Returns early at the first failure. Past the install-only return near the end, both game and
// session hold values, which the later dereferences rely on.
FlowResult run_server_flow(CommandContext& context, std::string_view server_id, FlowMode mode, bool without_shaders) {
  AppState& state = *context.state;
  core::EventSink& events = context.services->events();
  const bool launch = mode == FlowMode::Launch;
  // An install starts nothing, so the shader choice is dropped whatever the caller passed.
  if (!launch) without_shaders = false;

  if (state.verification) return fail(kVerificationNoInstall);
  if (state.game_running->load()) return fail(kGameAlreadyRunning);
  auto instance_result = core::instance_dir(state.data_dir, server_id);
  if (!instance_result) return fail(failure_sentence(std::move(instance_result.error())));
  const fs::path instance = std::move(*instance_result);
  (void)core::clear_launch_issue(instance);

  if (launch) {
    // An early check whose value is thrown away: it only spares the player a download that could
    // not end in a start.
    if (auto heap = check_launch_memory(state, instance); !heap) return fail(std::move(heap.error()));
  }

  auto catalog = core::fetch_catalog(state.config, state.data_dir);
  if (!catalog) {
    core::record_launch_issue(instance, LaunchIssueCode::CatalogUnavailable);
    return fail(failure_sentence(std::move(catalog.error())));
  }
  const auto entry_it = std::find_if(catalog->servers.begin(), catalog->servers.end(),
                                     [&](const core::Server& s) { return s.id == server_id; });
  if (entry_it == catalog->servers.end()) {
    core::record_launch_issue(instance, LaunchIssueCode::PackUnavailable);
    return fail(kServerNotInCatalog);
  }
  const core::Server entry = *entry_it;
  // An entry that is not playable has no game server and can start only as a local client. With
  // local_client off in the configuration, a launch of such an entry is refused as
  // PackUnavailable, but an install of it goes on.
  const bool local_client = !entry.playable;
  if (launch && local_client && !state.config.local_client) {
    core::record_launch_issue(instance, LaunchIssueCode::PackUnavailable);
    return fail(kTestProfileOnly);
  }
  // Only the presence of a session is tested here, before the large downloads. The refresh waits
  // until the pack is installed.
  if (launch && !has_cached_session(state)) {
    core::record_launch_issue(instance, LaunchIssueCode::AccountRequired);
    return fail(kSignInBeforeLaunch);
  }

  auto fetched = core::fetch_pack_manifest(state.config, entry);
  if (!fetched) {
    core::record_launch_issue(instance, LaunchIssueCode::ManifestFailed);
    return fail(failure_sentence(std::move(fetched.error())));
  }

  // Taken after the catalog and the manifest have arrived, so the instance is not locked during
  // those requests.
  auto lock = core::lock_instance(instance);
  if (!lock) {
    core::record_launch_issue(instance, pack_issue_code(lock.error()));
    return fail(failure_sentence(std::move(lock.error())));
  }
  // Comes before the options checkpoint and the install, so a leftover shader trial is carried
  // into neither.
  if (auto restored = restore_iris_after_trial(instance); !restored) return fail(std::move(restored.error()));
  auto restored_options = report_settings_error(core::checkpoint_user_settings(instance), instance);
  // The checkpoint's result feeds the settings guard. Failing to write that guard does not stop
  // the flow, while a failed checkpoint does.
  if (!restored_options) return fail(std::move(restored_options.error()));
  (void)write_settings_guard(core::open_install_folder(instance), *restored_options);

  auto summary = core::install_pack(*lock, state.config, fetched->manifest, fetched->hash, events);
  if (!summary) {
    core::record_launch_issue(instance, pack_issue_code(summary.error()));
    // A network failure gets its own sentence, which tells the player that the files already
    // downloaded are kept and adds the retry text.
    if (summary.error().kind == core::CoreErrorKind::Network) {
      (void)failure_sentence(std::move(summary.error()));
      return fail(std::string(kPackDownloadFailed) + std::string(kRetrySuffix));
    }
    return fail(failure_sentence(std::move(summary.error())));
  }

  const RuntimeInputs inputs{state.config, state.data_dir, fetched->manifest, instance, events};
  std::optional<core::Session> session;
  std::optional<tessellark::Game> game;
  if (!launch) {
    // The outer result is empty when the work did not run to its end, and the inner one holds the
    // preparation's own error. They lead to different sentences, so both are tested, the outer
    // first.
    auto prepared = run_to_end([&] { return install_runtime(inputs); });
    if (!prepared) return fail(kClientPreparationInterrupted);
    if (!*prepared) return fail(runtime_preparation_error(instance, std::move(prepared->error())));
  } else {
    auto fresh = refresh_for_launch(context, instance);
    if (!fresh) return fail(std::move(fresh.error()));
    session = std::move(*fresh);
    // Read again after the pack download, because the value must fit the moment the command is
    // built. This number goes into the preparation.
    auto heap = check_launch_memory(state, instance);
    if (!heap) return fail(std::move(heap.error()));
    auto prepared = run_to_end([&] {
      return local_client ? prepare_local_client(inputs, *session, *heap)
                          : prepare_server_launch(inputs, entry, *session, *heap);
    });
    if (!prepared) return fail(local_client ? kClientPreparationInterrupted : kGamePreparationInterrupted);
    if (!*prepared) return fail(runtime_preparation_error(instance, std::move(prepared->error())));
    game = std::move(**prepared);
    if (local_client) {
      if (auto bound = core::bind_local_progress(instance, session->selected_profile); !bound) {
        return fail(failure_sentence(std::move(bound.error())));
      }
    }
  }

  // Stored once the install and the preparation have both succeeded, so a failed preparation
  // leaves no new manifest behind. The offline and LAN starts refuse an instance without an
  // installed manifest.
  if (state.config.local_client) {
    if (auto stored = core::store_installed_manifest(*lock, fetched->text, fetched->hash); !stored) {
      return fail(failure_sentence(std::move(stored.error())));
    }
  }
  if (!launch) return std::move(*summary);

  // The runtime preparation lies between the two refreshes. The command was built with the first
  // session, so the next check makes sure the account is still the same before the game starts.
  auto fresh = refresh_for_launch(context, instance);
  if (!fresh) return fail(std::move(fresh.error()));
  if (auto same = check_account_unchanged(*game, *fresh, state.config.auth_base_url); !same) {
    return fail(failure_sentence(std::move(same.error())));
  }
  // The last reading decides: with 4096 at the preparation and 3072 here, the JVM arguments and
  // start_and_watch both get 3072.
  auto heap = check_launch_memory(state, instance);
  if (!heap) return fail(std::move(heap.error()));
  if (auto memory = core::apply_jvm_memory_args(game->jvm_args, *heap); !memory) {
    return fail(failure_sentence(std::move(memory.error())));
  }
  // Written from the refreshed profile after the account check, so a later offline start without a
  // session can play as this player.
  if (state.config.local_client) {
    if (auto written = core::write_offline_profile(instance, fresh->selected_profile); !written) {
      return fail(failure_sentence(std::move(written.error())));
    }
  }
  // The lock is moved into the started game's handling, so nothing after this line may work on the
  // instance through it.
  if (auto started = start_and_watch(events, state, instance, *game, std::move(*lock), *heap, without_shaders);
      !started) {
    return fail(std::move(started.error()));
  }
  return std::move(*summary);
}

}  // namespace halvenrod::app
