/*
 * Turns the end of a game process into an exit number, a recorded launch issue and two JSON texts.
 * classify_game_exit reads the captured log and hands the decoded text to classify_game_log, which
 * walks the lines from the newest to the oldest and takes the first verdict classify_line gives. A
 * log that cannot be read, or one without a deciding line, ends as GameExited. The JSON builders
 * and server_id_of_instance work on their arguments alone.
 */
#include "core/game_exit/game_exit.hpp"

#include <utility>

#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"
#include "core/instances/instance_registry.hpp"
#include "core/paths/install_folder.hpp"

namespace halvenrod::core {
namespace {

// Drops leading white space (any Unicode white space) from valid UTF-8.
std::string_view trim_front(std::string_view line) {
  // The trimmed view only serves to find where the text starts; trailing white space stays in the
  // result. An empty view returns early because its data pointer need not lie inside the line, and
  // the subtraction below relies on that.
  const std::string_view trimmed = text::trim_unicode_whitespace(line);
  if (trimmed.empty()) return trimmed;
  return line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
}

std::optional<LaunchIssueCode> classify_line(std::string_view line, bool started_without_shaders) {
  line = trim_front(line);
  // The shortest prefix tested below, "Caused by: ", is 11 bytes long, so a line of 10 or fewer
  // cannot match.
  if (line.size() <= 10) return std::nullopt;
  if (line.starts_with("Exception in thread ") || line.starts_with("Caused by: ")) {
    if (line.find("java.lang.OutOfMemoryError") != std::string_view::npos) return LaunchIssueCode::GameMemory;
    // With shaders already off this line decides nothing, and the caller goes on to older lines.
    if (!started_without_shaders &&
        line.find("net.irisshaders.iris.gl.shader.ShaderCompileException") != std::string_view::npos) {
      return LaunchIssueCode::GameShaderFailure;
    }
  }
  if (line.starts_with("Could not reserve enough space for ")) return LaunchIssueCode::GameMemory;
  return std::nullopt;
}

}  // namespace

std::int32_t game_exit_code(const platform::ExitStatus& status) {
  if (status.code) return static_cast<std::int32_t>(*status.code);
  return 128 + status.signal;
}

LaunchIssueCode classify_game_log(std::string_view log, bool started_without_shaders) {
  // The capture stopped writing at its cap, so the end of the story is missing.
  if (log.find(kLogLimitLine) != std::string_view::npos) return LaunchIssueCode::GameExited;
  std::size_t end = log.size();
  // One final line feed closes the last line; kept, it would add an empty line that uses up one of
  // the 180 places.
  if (end > 0 && log[end - 1] == '\n') --end;
  for (std::size_t seen = 0; seen < kClassifiedLines; ++seen) {
    // When the text begins with a line feed, end reaches 0 and end - 1 would wrap round, making
    // rfind search the whole text again. For "\nab" the walk sees "ab", then an empty line, then
    // stops.
    const std::size_t newline = end == 0 ? std::string_view::npos : log.rfind('\n', end - 1);
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = log.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto code = classify_line(line, started_without_shaders)) return *code;
    if (newline == std::string_view::npos) break;
    end = newline;
  }
  return LaunchIssueCode::GameExited;
}

LaunchIssue classify_game_exit(const std::filesystem::path& instance, bool started_without_shaders,
                               bool output_complete) {
  LaunchIssueCode code = LaunchIssueCode::GameExited;
  if (output_complete) {
    if (auto folder = open_install_folder(instance)) {
      if (auto bytes = read_instance_file(*folder, kGameLogFile, kMaxClassifiedLog)) {
        code = classify_game_log(text::decode_utf8_lossy(*bytes), started_without_shaders);
      }
    }
  }
  // GameExited is recorded as well, so a verdict from an earlier game does not outlive this one.
  record_launch_issue(instance, code);
  return launch_issue_of(code);
}

std::string game_exit_report_json(const GameExitReport& report) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("exitCode");
  if (report.exit_code) w.i64(*report.exit_code); else w.null();
  w.key("failed").boolean(report.failed);
  w.key("settingsCheckpointError");
  if (report.settings_checkpoint_error) w.string(*report.settings_checkpoint_error); else w.null();
  w.key("settingsRestoredAfterExit").boolean(report.settings_restored_after_exit);
  w.end_object();
  return out;
}

std::string game_exited_payload_json(std::optional<std::int32_t> exit_code, bool failed,
                                     const std::optional<LaunchIssue>& issue,
                                     const std::optional<std::string>& server_id) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("exitCode");
  if (exit_code) w.i64(*exit_code); else w.null();
  w.key("failed").boolean(failed);
  w.key("issue");
  if (issue) {
    w.begin_object();
    w.key("action").string(action_name(issue->action));
    w.key("code").string(code_name(issue->code));
    w.key("stage").string(stage_name(issue->stage));
    w.end_object();
  } else {
    w.null();
  }
  w.key("serverId");
  if (server_id) w.string(*server_id); else w.null();
  w.end_object();
  return out;
}

std::optional<std::string> server_id_of_instance(const std::filesystem::path& instance) {
  std::string name = instance.filename().string();
  // A path with a trailing slash has an empty filename: "/data/alpha/" gives "alpha" through its
  // parent path.
  if (name.empty()) name = instance.parent_path().filename().string();
  if (!is_valid_server_id(name)) return std::nullopt;
  return name;
}

}  // namespace halvenrod::core
