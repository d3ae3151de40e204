/*
 * Settles an instance after its game has ended. The steps share two results, the issue and the
 * failed flag, which feed both the report file and the page's event. A step that fails does not
 * stop the later ones.
 */
#include "launch/game_exit.hpp"

#include <string>
#include <utility>

#include "core/game_exit/game_exit.hpp"
#include "core/launch_issue/launch_issue.hpp"
#include "core/paths/install_folder.hpp"
#include "core/shader_probe/shader_probe.hpp"
#include "core/user_settings/user_settings.hpp"

namespace halvenrod::app {

void handle_game_exit(GameWatch watch) {
  const GameExitWait exit = watch.wait_exit ? watch.wait_exit() : GameExitWait{};
  // A failed wait or an absent wait_exit leaves no exit code and counts as a bad end, just as code
  // 1 does.
  const bool exited_badly = !exit.exit_code || *exit.exit_code != 0;

  std::optional<core::LaunchIssue> issue;
  bool failed = false;
  if (!core::restore_iris_probe(watch.instance)) {
    // The player's shader settings are not back: that is what the page must offer to fix,
    // whatever the game's own end was.
    core::record_launch_issue(watch.instance, core::LaunchIssueCode::ShaderProbeFailed);
    issue = core::launch_issue_of(core::LaunchIssueCode::ShaderProbeFailed);
    // The issue is set even after exit code 0, but failed follows the game's own end, so the event
    // can carry an issue with failed false.
    failed = exited_badly;
  } else if (exited_badly) {
    // The last argument is true only when the exit code is known and the captured log is whole.
    issue = core::classify_game_exit(watch.instance, watch.started_without_shaders,
                                     exit.exit_code.has_value() && exit.output_complete);
    failed = true;
  }

  core::GameExitReport report{exit.exit_code, failed, std::nullopt, false};
  if (auto restored = core::checkpoint_user_settings(watch.instance)) {
    report.settings_restored_after_exit = *restored;
  } else {
    report.settings_checkpoint_error = std::string(core::kSettingsCheckpointFailedMessage);
  }
  if (auto folder = core::open_install_folder(watch.instance)) {
    (void)core::write_file_atomic(*folder, core::kGameExitReportFile, core::game_exit_report_json(report));
  }

  if (watch.release_process) watch.release_process();
  // Cleared only now: a new launch must not meet a half-undone probe or options checkpoint.
  if (watch.game_running) watch.game_running->exchange(false, std::memory_order_seq_cst);

  if (watch.events != nullptr) {
    (void)watch.events->emit(core::kGameExitedEvent,
                             core::game_exited_payload_json(exit.exit_code, failed, issue,
                                                            core::server_id_of_instance(watch.instance)));
  }
}

}  // namespace halvenrod::app
