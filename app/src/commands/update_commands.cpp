// Start-up confirmation and the launcher update commands.

#include "commands/commands.hpp"
#include "commands/guard_texts.hpp"
#include "common/json/writer.hpp"
#include "core/errors/progress.hpp"
#include "core/launcher_update/update_check.hpp"
#include "core/update_confirmation/update_confirmation.hpp"
#include "core/update_download/update_download.hpp"
#include "core/update_transaction/transaction.hpp"
#include "state/version.hpp"

namespace halvenrod::app {
namespace {

// Shown in the update banner, beside its «Повторить проверку» button, on every tab.
constexpr std::string_view kCheckFailed =
    "Не удалось проверить обновление лаунчера. Проверь интернет и нажми «Повторить проверку».";
constexpr std::string_view kFetchFailed =
    "Не удалось получить обновление лаунчера. Проверь интернет и нажми «Повторить проверку».";
constexpr std::string_view kDownloadFailed =
    "Не удалось скачать обновление. Текущая версия сохранена. Проверь интернет и нажми «Повторить проверку».";

// A network failure gets the command's own sentence; everything else says what it is.
std::string update_failure(core::CoreError error, std::string_view network_sentence) {
  if (error.kind == core::CoreErrorKind::Network) {
    return failure_sentence(core::CoreError::invalid(network_sentence).with_detail(core::developer_line(error)));
  }
  return failure_sentence(std::move(error));
}

// Best effort: a page that does not hear of progress does not stop the update.
void update_progress(AppServices& services, std::string_view phase, std::string message, std::uint64_t completed,
                     std::uint64_t total) {
  (void)core::emit_progress(services.events(), std::string(core::kLauncherUpdateProgressEvent),
                            core::InstallationProgress{phase, std::move(message), completed, total});
}

}  // namespace

ImmediateStep acknowledge_launcher_update_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  auto executable = context.services->executable_path();
  if (!executable) return refuse(executable.error().message);
  // Reading "pending.json" is quick; verifying and hashing the executable is not.
  auto pending = core::find_update_to_confirm(*executable, kLauncherVersion);
  if (!pending) return refuse(std::move(pending.error()));
  if (!*pending) {
    // Set once, never cleared: the commands that wait for it may go ahead from now on.
    state.startup_acknowledged.store(true);
    return null_answer();
  }
  return CommandRemainder([state = context.state, pending = std::move(**pending)]() -> CommandAnswer {
    auto confirmed = core::confirm_launcher_update(state->updater_trust, pending, kLauncherVersion);
    if (!confirmed) return refuse(std::move(confirmed.error()));
    state->startup_acknowledged.store(true);
    return null_answer();
  });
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
  AppServices& services = *context.services;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  auto update = state.launcher_update.lock();
  if (!state.startup_acknowledged.load()) return refuse(kWaitForStartup);
  if (state.game_running->load()) return refuse(kGameRunningUpdate);
  if (state.account_flow.lock()->has_value()) return refuse(kFinishSignInFirst);
  if (!state.launcher_update_supported()) return refuse(kUpdateOnlyInstalled);
  auto executable = services.executable_path();
  if (!executable) return refuse(executable.error().message);
  if (!executable->has_parent_path() || executable->parent_path() == *executable) return refuse(kNoLauncherFolder);
  const std::filesystem::path folder = executable->parent_path();

  // Fetched again even right after a check: only what verifies now is installed.
  auto fetched = core::fetch_launcher_release(state.updater_trust, folder, kLauncherVersion);
  if (!fetched) return std::unexpected(update_failure(std::move(fetched.error()), kFetchFailed));
  *update = fetched->text;
  if (fetched->release.version == kLauncherVersion) return refuse(core::kUpToDateMessage);

  auto bytes = core::download_launcher_update(
      fetched->release, state.updater_trust, folder, [&services](std::uint64_t received, std::uint64_t total) {
        update_progress(services, "download", "Скачиваем подписанное обновление лаунчера", received, total);
      });
  if (!bytes) return std::unexpected(update_failure(std::move(bytes.error()), kDownloadFailed));
  update_progress(services, "verify", "Проверяем подпись и файлы обновления", 1, 1);

  auto helper = core::prepare_update_transaction(state.updater_trust, *executable, kLauncherVersion, fetched->text,
                                                 *bytes);
  if (!helper) return refuse(std::move(helper.error()));
  auto started = core::start_update_helper(*helper);
  if (!started) return refuse(std::move(started.error()));
  update_progress(services, "restart", "Перезапускаем лаунчер", 0, 0);
  // The helper waits for this process to end before it touches the executable.
  services.exit_process(0);
  return null_answer();
}

}  // namespace halvenrod::app
