#pragma once
// What the end of a game means: the exit code the launcher reports, the classification of a
// failed exit from the tail of the captured game output, and the two JSON records written
// and sent when the game has ended.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/launch_issue/launch_issue.hpp"
#include "platform/process.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kGameLogFile = "logs/launcher-process.log";
inline constexpr std::string_view kGameExitReportFile = "logs/launcher-exit.json";
inline constexpr std::string_view kGameExitedEvent = "game-exited";
inline constexpr std::string_view kLogLimitLine = "[Log limit reached; process output is still drained.]";
inline constexpr std::size_t kMaxClassifiedLog = 5 * 1024 * 1024;
inline constexpr std::size_t kClassifiedLines = 180;
inline constexpr std::string_view kSettingsCheckpointFailedMessage =
    "Не удалось сохранить резервную копию настроек Minecraft";

// The game's exit code as one signed 32-bit number. A game ended by a signal has no exit
// code of its own on Linux; it is reported as 128 + the signal number, the way shells
// report it (SIGKILL from the out-of-memory killer 137, SIGSEGV 139), so it counts as a
// failed exit and its log is classified like any other.
std::int32_t game_exit_code(const platform::ExitStatus& status);

// Reads the tail of the captured output and records the issue it points to: game_memory,
// game_shader_failure (not for a start that already ran without shaders) or game_exited.
// An incomplete capture, a truncated log or an unreadable one is game_exited.
LaunchIssue classify_game_exit(const std::filesystem::path& instance, bool started_without_shaders,
                               bool output_complete);

// The code the classifier finds in a log text (already decoded); no disk access.
LaunchIssueCode classify_game_log(std::string_view log, bool started_without_shaders);

struct GameExitReport {
  std::optional<std::int32_t> exit_code;  // nothing when waiting for the exit failed
  bool failed = false;
  std::optional<std::string> settings_checkpoint_error;
  bool settings_restored_after_exit = false;
};

// {"exitCode":…,"failed":…,"settingsCheckpointError":…,"settingsRestoredAfterExit":…}
std::string game_exit_report_json(const GameExitReport& report);

// The "game-exited" payload: {"exitCode","failed","issue":{"action","code","stage"}|null,"serverId"}.
std::string game_exited_payload_json(std::optional<std::int32_t> exit_code, bool failed,
                                     const std::optional<LaunchIssue>& issue,
                                     const std::optional<std::string>& server_id);

// The instance folder's own name when it is a valid server id.
std::optional<std::string> server_id_of_instance(const std::filesystem::path& instance);

}  // namespace halvenrod::core
