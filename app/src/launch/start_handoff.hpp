#pragma once
// The pieces every start shares around the game process: the memory gate, the undo of a
// shader-free trial, the sentence of a failed runtime preparation, the check that the signed-in
// account did not change while the command was prepared, and the hand-over of a started game
// to its watcher thread.

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "state/app_state.hpp"
#include "common/url/url.hpp"
#include "core/account/session.hpp"
#include "core/errors/core_error.hpp"
#include "core/errors/progress.hpp"
#include "core/install/instance_state.hpp"
#include "core/launch_issue/launch_issue.hpp"
#include "core/process_log/process_log.hpp"
#include "tessellark/base/installer.hpp"

namespace halvenrod::app {

inline constexpr std::string_view kClientMemoryEvent = "client-memory";
inline constexpr std::string_view kRetrySuffix = ". Проверь интернет и нажми «Повторить запуск».";
inline constexpr std::string_view kIrisNotRestored = "Не удалось вернуть настройки Iris после пробного запуска";
inline constexpr std::string_view kIrisProbeNotPrepared = "Не удалось подготовить пробный запуск без шейдеров";
inline constexpr std::string_view kRuntimeNotPrepared = "Не удалось подготовить Java или Minecraft";
inline constexpr std::string_view kAccountChangedDuringPreparation = "При подготовке игры изменился HALV ID";

// The heap size in MiB the start may use now, or the sentence (recorded as memory_unavailable).
std::expected<std::uint32_t, std::string> check_launch_memory(AppState& state, const std::filesystem::path& instance);

// ignoreMemoryChecks of the player's preferences, read under their lock.
bool ignore_memory_checks(AppState& state);

// Puts back the Iris settings of an earlier shader-free trial; a failure is recorded.
std::expected<void, std::string> restore_iris_after_trial(const std::filesystem::path& instance);

// The player's sentence for a failed runtime preparation; records runtime_preparation_failed
// unless the preparation already recorded a more precise issue.
std::string runtime_preparation_error(const std::filesystem::path& instance, core::CoreError error);

// The prepared arguments must name exactly the account of the fresh session; then the fresh
// session's values replace the ones the command was prepared with.
core::CoreResult<void> check_account_unchanged(tessellark::Game& game, const core::Session& session,
                                               const url::Url& auth_base);

// Which launch issue a failed pack step records.
core::LaunchIssueCode pack_issue_code(const core::CoreError& error);

// Tells the page the game's heap size, marks the game as running and starts the thread that
// waits for its exit; that thread keeps the instance locked until the exit is handled. When
// the thread cannot be started the game is ended, the flag cleared and the lock released.
core::CoreResult<void> watch_game(core::EventSink& events, AppState& state, core::InstanceLock lock,
                                  core::StartedGame started, std::uint32_t heap_mb,
                                  const std::filesystem::path& instance, bool without_shaders);

// The last steps of every start: the shader-free trial when asked, the process, the watcher.
// A failure undoes the trial and is recorded; the answer is the page's sentence.
std::expected<void, std::string> start_and_watch(core::EventSink& events, AppState& state,
                                                 const std::filesystem::path& instance, const tessellark::Game& game,
                                                 core::InstanceLock lock, std::uint32_t heap_mb, bool without_shaders);

// What a preparation hands back to the command that starts the game.
struct PreparedStart {
  tessellark::Game game;
  core::RepairSummary summary;
  core::InstanceLock lock;
};

// The end shared by the offline and LAN starts: the preparation's outcome (nullopt when it never
// finished), the last memory check, the memory options, the start and the page's summary.
std::expected<std::string, std::string> finish_prepared_start(core::EventSink& events, AppState& state,
                                                              const std::filesystem::path& instance,
                                                              std::optional<core::CoreResult<PreparedStart>> prepared,
                                                              std::string_view interrupted, bool without_shaders);

// Runs a preparation step and tells an error result apart from a step that never finished
// (an exception escaped it): nullopt for the latter.
template <class F>
auto run_to_end(F&& step) -> std::optional<decltype(step())> {
  try {
    return std::forward<F>(step)();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace halvenrod::app
