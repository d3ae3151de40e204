// Memory preferences and the catalog: thin wrappers over the core functions, holding the
// state's locks around them.

#include "dispatch/command_args.hpp"
#include "commands/commands.hpp"
#include "commands/guard_texts.hpp"
#include "common/json/writer.hpp"
#include "core/catalog/load_catalog.hpp"
#include "core/preferences/preference_commands.hpp"

namespace halvenrod::app {

// Takes the preferences lock but not the operation lock, so it can answer while an install or a
// launch holds the latter. The guard lives to the end of the function, so the preferences cannot
// change while the status is worked out.
CommandAnswer memory_status_command(CommandContext& context, const json::Value&) {
  auto preferences = context.state->preferences.lock();
  auto status = core::memory_status(*preferences);
  if (!status) return refuse(std::move(status.error()));
  return json::to_string(*status);
}

CommandAnswer save_preferences_command(CommandContext& context, const json::Value& args) {
  CommandArgs a("save_preferences", args);
  HALV_TRY_ARG(ram_mb, a.u32("ramMb"));
  HALV_TRY_ARG(automatic_memory, a.boolean("automaticMemory"));
  HALV_TRY_ARG(ignore_memory_checks, a.optional_boolean("ignoreMemoryChecks"));
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  // The preferences guard is a temporary that ends with this statement, so that lock is not held
  // while saving. The operation lock taken above keeps two saves from interleaving between this
  // read and the store below.
  const bool current_ignore = state.preferences.lock()->ignore_memory_checks;
  // The optional is passed on as it came, next to the current value, so an absent
  // ignoreMemoryChecks stays distinct from an explicit false.
  auto saved = core::save_preferences(
      state.data_dir,
      core::SavePreferencesArgs{
          .ram_mb = ram_mb, .automatic_memory = automatic_memory, .ignore_memory_checks = ignore_memory_checks},
      current_ignore);
  // Returning here leaves the preferences in memory as they were; they are replaced only after a
  // successful save.
  if (!saved) return refuse(std::move(saved.error()));
  *state.preferences.lock() = *saved;
  return null_answer();
}

CommandAnswer load_catalog_command(CommandContext& context, const json::Value&) {
  AppState& state = *context.state;
  HALV_TAKE_OPERATION_LOCK(state, kBusyOperation);
  // startup_acknowledged goes in by address, so the core works with the shared flag itself and not
  // with a value read beforehand.
  auto catalog = core::load_catalog(core::LoadCatalogInputs{.config = state.config,
                                                           .data_dir = state.data_dir,
                                                           .verification = state.verification,
                                                           .startup_acknowledged = &state.startup_acknowledged});
  if (!catalog) return refuse(std::move(catalog.error()));
  return json::to_string(*catalog);
}

}  // namespace halvenrod::app
