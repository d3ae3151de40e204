#include "launch/start_handoff.hpp"

#include <fmt/format.h>

#include <memory>
#include <system_error>
#include <thread>

#include "dispatch/command_failure.hpp"
#include "common/crypto/uuid.hpp"
#include "core/account_args/account_args.hpp"
#include "core/game_exit/game_exit.hpp"
#include "core/install/instance_state.hpp"
#include "core/jvm_memory_args/jvm_memory_args.hpp"
#include "core/launch_memory/launch_memory.hpp"
#include "core/process_log/process_log.hpp"
#include "core/shader_probe/shader_probe.hpp"
#include "launch/game_exit.hpp"

namespace halvenrod::app {

std::expected<std::uint32_t, std::string> check_launch_memory(AppState& state, const std::filesystem::path& instance) {
  core::CoreResult<std::uint32_t> decision = [&] {
    // Held across the query and the decision only, never across the issue write.
    auto preferences = state.preferences.lock();
    return core::decide_launch_memory(*preferences, state.memory_figures());
  }();
  auto granted = core::conclude_launch_memory(std::move(decision), instance);
  if (!granted) return std::unexpected(failure_sentence(std::move(granted.error())));
  return *granted;
}

bool ignore_memory_checks(AppState& state) { return state.preferences.lock()->ignore_memory_checks; }

std::expected<void, std::string> restore_iris_after_trial(const std::filesystem::path& instance) {
  if (auto restored = core::restore_iris_probe(instance); !restored) {
    core::record_launch_issue(instance, core::LaunchIssueCode::ShaderProbeFailed);
    (void)failure_sentence(std::move(restored.error()));
    return std::unexpected(std::string(kIrisNotRestored));
  }
  return {};
}

std::string runtime_preparation_error(const std::filesystem::path& instance, core::CoreError error) {
  if (!core::read_launch_issue(instance)) {
    core::record_launch_issue(instance, core::LaunchIssueCode::RuntimePreparationFailed);
  }
  if (error.kind == core::CoreErrorKind::Network) {
    (void)failure_sentence(std::move(error));
    return std::string(kRuntimeNotPrepared) + std::string(kRetrySuffix);
  }
  return failure_sentence(std::move(error));
}

core::CoreResult<void> check_account_unchanged(tessellark::Game& game, const core::Session& session,
                                               const url::Url& auth_base) {
  if (auto valid = core::validate_session(session); !valid) return valid;
  const auto account = crypto::Uuid::parse(session.selected_profile.id);
  std::size_t pairs = 0;
  bool same = false;
  const auto& args = game.game_args;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--uuid") continue;
    ++pairs;
    const auto prepared = crypto::Uuid::parse(args[i + 1]);
    same = prepared && account && *prepared == *account;
  }
  if (pairs != 1 || !same) return std::unexpected(core::CoreError::invalid(kAccountChangedDuringPreparation));
  return core::apply_account_args(game, session, auth_base);
}

core::LaunchIssueCode pack_issue_code(const core::CoreError& error) {
  using core::LaunchIssueCode;
  if (error.kind == core::CoreErrorKind::Network) return LaunchIssueCode::PackDownloadFailed;
  if (error.kind == core::CoreErrorKind::Io) {
    if (error.code == std::errc::no_space_on_device) return LaunchIssueCode::PackDiskFull;
    if (error.code == std::errc::permission_denied || error.code == std::errc::operation_not_permitted) {
      return LaunchIssueCode::PackAccessDenied;
    }
  }
  return LaunchIssueCode::PackRepairNeeded;
}

core::CoreResult<void> watch_game(core::EventSink& events, AppState& state, core::InstanceLock lock,
                                  core::StartedGame started, std::uint32_t heap_mb,
                                  const std::filesystem::path& instance, bool without_shaders) {
  (void)events.emit(kClientMemoryEvent, fmt::format(R"({{"ramMb":{}}})", heap_mb));

  // The watcher keeps only the lock file: the instance stays locked until the exit is handled.
  auto lock_file = std::make_shared<platform::FileLock>(std::move(lock).into_lock_file());
  state.game_running->exchange(true, std::memory_order_seq_cst);

  auto game = std::make_shared<core::StartedGame>(std::move(started));
  GameWatch watch;
  watch.wait_exit = [game]() -> GameExitWait {
    auto exit = core::wait_game_exit(std::move(*game));
    if (!exit) return GameExitWait{};
    return GameExitWait{core::game_exit_code(exit->status), exit->drains_complete};
  };
  watch.instance = instance;
  watch.events = &events;
  watch.game_running = state.game_running;
  watch.release_process = [lock_file] { lock_file->unlock(); };
  watch.started_without_shaders = without_shaders;

  try {
    std::thread(handle_game_exit, std::move(watch)).detach();
  } catch (const std::system_error& e) {
    // Nobody would ever clear the flag or release the lock: the start is undone instead.
    (void)game->process.kill();
    (void)game->process.wait();
    lock_file->unlock();
    state.game_running->exchange(false, std::memory_order_seq_cst);
    core::record_launch_issue(instance, core::LaunchIssueCode::GameStartFailed);
    return std::unexpected(core::CoreError::io(e.code()).with_detail("game watcher thread"));
  }
  return {};
}

std::expected<void, std::string> start_and_watch(core::EventSink& events, AppState& state,
                                                 const std::filesystem::path& instance, const tessellark::Game& game,
                                                 core::InstanceLock lock, std::uint32_t heap_mb, bool without_shaders) {
  const bool ignore_checks = ignore_memory_checks(state);
  if (without_shaders) {
    if (auto probe = core::start_iris_probe(instance); !probe) {
      (void)restore_iris_after_trial(instance);
      core::record_launch_issue(instance, core::LaunchIssueCode::ShaderProbeFailed);
      (void)failure_sentence(std::move(probe.error()));
      return std::unexpected(std::string(kIrisProbeNotPrepared));
    }
  }
  auto started = core::start_game_process(game, ignore_checks, state.memory_figures);
  if (!started) {
    if (auto restored = restore_iris_after_trial(instance); !restored) return restored;
    core::record_launch_issue(instance, core::LaunchIssueCode::GameStartFailed);
    return std::unexpected(failure_sentence(std::move(started.error())));
  }
  if (auto watched = watch_game(events, state, std::move(lock), std::move(*started), heap_mb, instance, without_shaders);
      !watched) {
    return std::unexpected(failure_sentence(std::move(watched.error())));
  }
  return {};
}

std::expected<std::string, std::string> finish_prepared_start(core::EventSink& events, AppState& state,
                                                              const std::filesystem::path& instance,
                                                              std::optional<core::CoreResult<PreparedStart>> prepared,
                                                              std::string_view interrupted, bool without_shaders) {
  if (!prepared) return std::unexpected(std::string(interrupted));
  if (!*prepared) return std::unexpected(runtime_preparation_error(instance, std::move(prepared->error())));
  PreparedStart start = std::move(**prepared);

  auto heap = check_launch_memory(state, instance);
  if (!heap) return std::unexpected(heap.error());
  if (auto memory = core::apply_jvm_memory_args(start.game.jvm_args, *heap); !memory) {
    return std::unexpected(failure_sentence(std::move(memory.error())));
  }
  if (auto started = start_and_watch(events, state, instance, start.game, std::move(start.lock), *heap, without_shaders);
      !started) {
    return std::unexpected(started.error());
  }
  return core::write_repair_summary(start.summary);
}

}  // namespace halvenrod::app
