#pragma once
// The "save_preferences" and "memory_status" commands without the shell: the shell takes
// the operation lock and its preferences lock around these calls and answers the page.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/json/value.hpp"
#include "core/errors/core_error.hpp"
#include "core/preferences/memory.hpp"
#include "core/preferences/preferences.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadRamChoiceMessage = "Выбери от 2 до 16 ГБ с шагом 512 МБ";

struct SavePreferencesArgs {
  std::uint32_t ram_mb = 0;
  bool automatic_memory = false;
  std::optional<bool> ignore_memory_checks;  // absent or null: keep the current value
};

// Checks the size, writes ".halvenrod/preferences.json" and ".halvenrod/memory-policy.json"
// under the data folder and returns the new value. The shell (already holding the operation
// lock) passes the current ignoreMemoryChecks read under its preferences lock, stores the
// result under that lock again, and answers null. On failure nothing in memory changes.
CoreResult<PreferencesValue> save_preferences(const std::filesystem::path& data_dir, const SavePreferencesArgs& args,
                                              bool current_ignore_memory_checks);

// The page's MemoryStatus for the current value; call it while holding the preferences lock.
CoreResult<json::Value> memory_status(const PreferencesValue& preferences);
// Same, with the figures already read (an error: the system query failed).
CoreResult<json::Value> memory_status(const PreferencesValue& preferences,
                                      const CoreResult<MemoryFigures>& figures);

}  // namespace halvenrod::core
