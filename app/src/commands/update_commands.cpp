// Start-up confirmation and the launcher update commands.

#include "commands/commands.hpp"
#include "commands/guard_texts.hpp"
#include "common/json/writer.hpp"
#include "core/launcher_update/update_check.hpp"
#include "updater/update_modes.hpp"
#include "version.hpp"

namespace halvenrod::app {
namespace {

constexpr std::string_view kCheckFailed =
    "Не удалось проверить обновление лаунчера. Проверь интернет и нажми «Повторить запуск».";

// A network failure gets the command's own sentence; everything else says what it is.
std::string update_failure(core::CoreError error, std::string_view network_sentence) {
  if (error.kind == core::CoreErrorKind::Network) {
    return failure_sentence(core::CoreError::invalid(network_sentence).with_detail(core::developer_line(error)));
  }
  return failure_sentence(std::move(error));
}

}  // namespace

CommandAnswer acknowledge_launcher_update_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  auto executable = context.services->executable_path();
  if (!executable) return refuse(executable.error().message);
  auto confirmed = acknowledge_launcher_update(state.updater_trust, *executable, kLauncherVersion);
  if (!confirmed) return refuse(std::move(confirmed.error()));
  // Set once, never cleared: the commands that wait for it may go ahead from now on.
  state.startup_acknowledged.exchange(true);
  return null_answer();
}

CommandAnswer check_launcher_update_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  // Waited for, not tried: a check queues behind a running install or another check.
  auto update = state.launcher_update.lock();
  if (!state.launcher_update_supported()) return refuse(kAutoUpdateOnlyInstalled);
  auto executable = context.services->executable_path();
  if (!executable) return refuse(executable.error().message);
  if (!executable->has_parent_path() || executable->parent_path() == *executable) return refuse(kNoLauncherFolder);
  auto fetched = core::fetch_launcher_release(state.updater_trust, executable->parent_path(), kLauncherVersion);
  if (!fetched) return std::unexpected(update_failure(std::move(fetched.error()), kCheckFailed));
  *update = fetched->text;

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("version").string(fetched->release.version);
  w.key("available").boolean(fetched->release.version != kLauncherVersion);
  w.key("notes").string(fetched->release.notes);
  w.end_object();
  return out;
}

CommandAnswer install_launcher_update_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  auto update = state.launcher_update.lock();
  if (!state.startup_acknowledged.load()) return refuse(kWaitForStartup);
  if (state.game_running->load()) return refuse(kGameRunningUpdate);
  if (state.account_flow.lock()->has_value()) return refuse(kFinishSignInFirst);
  if (!state.launcher_update_supported()) return refuse(kUpdateOnlyInstalled);
  return refuse(kNotAvailableYet);
}

}  // namespace halvenrod::app
