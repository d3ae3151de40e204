/*
 * Maps command names to handlers and runs each on the thread its table row asks for.
 * dispatch_command looks the name up, then either runs the command in place (Runs::Ui) or hands it
 * to the task runtime (Runs::Task). A plain handler returns its answer, a staged one may leave a
 * remainder for a worker, and one that answers later carries the reply away with it. On each route
 * the kept failure cause is cleared before the command starts, and a failure is written to
 * standard error before the reply goes out. The access check and the rejection texts are separate
 * functions that dispatch_command does not call.
 */
#include "dispatch/dispatcher.hpp"

#include "dispatch/command_failure.hpp"
#include "commands/commands.hpp"
#include "shell/startup_trace.hpp"

#ifdef HALV_TEST_HOOKS
#include <cstdlib>
#include <fstream>
#include <mutex>
#endif

namespace halvenrod::app {
namespace {

// Columns are the name, the thread, the plain handler, the staged handler and the handler that
// answers later. The staged column is read only for Runs::Ui and the last one only for Runs::Task;
// a row that fills neither needs a plain handler, because run_command calls it without a null
// check.
constexpr CommandDef kCommands[] = {
    {"bootstrap", Runs::Task, bootstrap_command},
    {"acknowledge_launcher_update", Runs::Ui, nullptr, acknowledge_launcher_update_command},
    {"load_catalog", Runs::Task, load_catalog_command},
    {"auth_capabilities", Runs::Task, auth_capabilities_command},
    {"service_status", Runs::Task, service_status_command},
    {"memory_status", Runs::Task, memory_status_command},
    {"save_preferences", Runs::Task, save_preferences_command},
    {"login", Runs::Task, login_command},
    {"register_account", Runs::Task, register_account_command},
    {"renew_account", Runs::Task, renew_account_command},
    {"logout", Runs::Task, logout_command},
    {"open_registration", Runs::Task, open_registration_command},
    {"begin_discord_login", Runs::Task, begin_discord_login_command},
    {"poll_discord_login", Runs::Task, poll_discord_login_command},
    {"cancel_discord_login", Runs::Task, cancel_discord_login_command},
    {"begin_reserve_flow", Runs::Task, begin_reserve_flow_command},
    {"poll_reserve_flow", Runs::Task, poll_reserve_flow_command},
    {"cancel_reserve_flow", Runs::Task, cancel_reserve_flow_command},
    {"get_skin", Runs::Task, get_skin_command},
    {"upload_skin", Runs::Task, upload_skin_command},
    {"reset_skin", Runs::Task, reset_skin_command},
    {"name_change_status", Runs::Task, name_change_status_command},
    {"change_player_name", Runs::Task, change_player_name_command},
    {"set_lan_trust", Runs::Task, set_lan_trust_command},
    {"pack_install_plan", Runs::Task, pack_install_plan_command},
    {"prepare_server", Runs::Task, prepare_server_command},
    {"launch_game", Runs::Task, launch_game_command},
    {"launch_offline_game", Runs::Task, launch_offline_game_command},
    {"launch_lan_game", Runs::Task, launch_lan_game_command},
    {"launch_issue", Runs::Ui, launch_issue_command},
    {"support_snapshot", Runs::Ui, support_snapshot_command},
    {"last_local_world", Runs::Task, last_local_world_command},
    {"open_client_folder", Runs::Task, nullptr, nullptr, open_client_folder_command},
    {"check_launcher_update", Runs::Task, check_launcher_update_command},
    {"install_launcher_update", Runs::Task, install_launcher_update_command},
};
// Adding or removing a row breaks the build until this number is changed too.
static_assert(std::size(kCommands) == 35);

constexpr std::string_view kMainWindow = "main";

// Runs the command; a failure's cause goes to the standard error.
CommandAnswer run_command(const CommandDef& def, CommandContext& context, const json::Value& args) {
  // Workers may be reused, so a cause left by an earlier command on this thread could otherwise be
  // logged for this one if both fail with the same sentence.
  begin_command_failure_scope();
  CommandAnswer answer = def.handler(context, args);
  if (!answer) report_failed_command(def.name, answer.error());
  return answer;
}

// The immediate part on this thread; a remainder, if any, answers from a worker.
void run_staged(const CommandDef& def, CommandContext& context, const json::Value& args, TaskRuntime& runtime,
                Reply& reply) {
  // Clears the slot of the calling thread, for the immediate part only.
  begin_command_failure_scope();
  ImmediateStep step = def.staged(context, args);
  // A finished answer, success or failure, is replied to right here and no worker is involved.
  if (auto* answer = std::get_if<CommandAnswer>(&step)) {
    if (!*answer) report_failed_command(def.name, answer->error());
    reply(std::move(*answer));
    return;
  }
  // Neither context nor args is captured, since both are references that may be gone by then; the
  // remainder has to own whatever it needs. The name is a view of a literal in the table and stays
  // valid.
  runtime.spawn([name = def.name, rest = std::move(std::get<CommandRemainder>(step)), reply = std::move(reply)] {
    // The cause slot is per thread, so the worker's own slot has to be cleared as well.
    begin_command_failure_scope();
    CommandAnswer answer = rest();
    if (!answer) report_failed_command(name, answer.error());
    reply(std::move(answer));
  });
}

// Starts the command on this worker and lets its reply come from wherever the work ends.
void run_answering_later(const CommandDef& def, CommandContext& context, const json::Value& args, Reply reply) {
  begin_command_failure_scope();
  // May run on a thread other than the one that started the command. If the slot there holds no
  // cause for this sentence, the log line falls back to the sentence itself; a refusal made on the
  // starting thread still finds its cause.
  def.answers_later(context, args, [name = def.name, reply = std::move(reply)](CommandAnswer answer) {
    if (!answer) report_failed_command(name, answer.error());
    reply(std::move(answer));
  });
}

}  // namespace

std::span<const CommandDef> command_table() { return kCommands; }

// A linear search that returns the first match. The pointer leads into the static table, so it
// stays valid for the whole run and can be captured by a task.
const CommandDef* find_command(std::string_view name) {
  for (const auto& def : kCommands) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

// Joins prefix and command with a hyphen and turns underscores into hyphens: "allow" and
// "get_skin" give "allow-get-skin".
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id += '-';
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

// Any other window label is refused, and so is an unknown name from the main window.
bool command_allowed(std::string_view window_label, std::string_view command) {
  // The page of the main window is granted every command and denied none.
  return window_label == kMainWindow && find_command(command) != nullptr;
}

std::string acl_rejection(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }
std::string not_found_rejection(std::string_view command) { return "Command " + std::string(command) + " not found"; }

#ifdef HALV_TEST_HOOKS
// Test builds only: the window test of the real page reads which commands the page called.
static void log_command_for_tests(std::string_view command) {
  // Commands can be logged from several threads; the static mutex keeps their lines apart. The
  // stream is a temporary, so the file is closed, and the line written out, before the lock is
  // released.
  static std::mutex mutex;
  const char* path = std::getenv("HALVENROD_TEST_COMMAND_LOG");
  if (path == nullptr) return;
  std::lock_guard lock(mutex);
  std::ofstream(path, std::ios::binary | std::ios::app) << command << '\n';
}
#endif

// False means the name is unknown and reply is untouched, so the caller can still answer with it.
// True means the command was taken on, and reply may have been moved from. Context and args come
// by value because a task outlives this call and must own them.
bool dispatch_command(CommandContext context, TaskRuntime& runtime, std::string_view command, json::Value args,
                      Reply& reply) {
  const CommandDef* def = find_command(command);
  if (!def) return false;
#ifdef HALV_TEST_HOOKS
  log_command_for_tests(command);
#endif
  trace_startup("command", command);
  // Runs on the calling thread and blocks it until the handler returns, so slow work belongs in a
  // Task row or in a staged remainder.
  if (def->runs == Runs::Ui) {
    if (def->staged) {
      run_staged(*def, context, args, runtime, reply);
    } else {
      reply(run_command(*def, context, args));
    }
    return true;
  }
  // The lambda is mutable so that reply can be moved out and context passed as a non-const
  // reference.
  runtime.spawn([def, context = std::move(context), args = std::move(args), reply = std::move(reply)]() mutable {
    // The return matters: such a row may have no plain handler, and going on to run_command would
    // call a null pointer.
    if (def->answers_later) return run_answering_later(*def, context, args, std::move(reply));
    reply(run_command(*def, context, args));
  });
  return true;
}

}  // namespace halvenrod::app
