#pragma once
// The one handler of every page command: exact name match, then either an immediate run on
// the UI thread (three commands) or a task on the worker threads. Every invocation is
// answered exactly once, with JSON text or with one sentence.

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "state/app_services.hpp"
#include "state/app_state.hpp"
#include "common/json/value.hpp"
#include "dispatch/task_runtime.hpp"

namespace halvenrod::app {

// JSON text of the answer, or the failure sentence.
using CommandAnswer = std::expected<std::string, std::string>;
// Called once, from any thread; the shell moves the answer to its UI thread.
using Reply = std::function<void(CommandAnswer)>;

struct CommandContext {
  std::shared_ptr<AppState> state;
  AppServices* services = nullptr;
};

enum class Runs { Task, Ui };

// What an immediate command hands back: its answer, or the slow rest of its work, which runs
// on a worker so the window never waits for it.
using CommandRemainder = std::function<CommandAnswer()>;
using ImmediateStep = std::variant<CommandAnswer, CommandRemainder>;

struct CommandDef {
  std::string_view name;
  Runs runs;
  CommandAnswer (*handler)(CommandContext& context, const json::Value& args);
  // Set instead of `handler` for an immediate command that may finish on a worker.
  ImmediateStep (*staged)(CommandContext& context, const json::Value& args) = nullptr;
  // Set instead of `handler` for a task command that waits on something outside the workers
  // (a folder's opener): it starts the work and returns, and `reply` is called once, from
  // any thread, when the work ends.
  void (*answers_later)(CommandContext& context, const json::Value& args, Reply reply) = nullptr;
};

// All 35 commands.
std::span<const CommandDef> command_table();
const CommandDef* find_command(std::string_view name);

// The permission tables: "allow-<name>" / "deny-<name>" with "_" written as "-"; the window
// "main" is granted every command.
std::string permission_identifier(std::string_view prefix, std::string_view command);
bool command_allowed(std::string_view window_label, std::string_view command);
std::string acl_rejection(std::string_view command);  // "Command <name> not allowed by ACL"
std::string not_found_rejection(std::string_view command);  // "Command <name> not found"

// False (and `reply` untouched) for a name that is not a command.
bool dispatch_command(CommandContext context, TaskRuntime& runtime, std::string_view command, json::Value args,
                      Reply& reply);

}  // namespace halvenrod::app
