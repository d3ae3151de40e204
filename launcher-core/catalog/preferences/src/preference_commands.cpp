/*
 * Saves the player's memory choices to two files and answers the page's status request. Saving
 * checks the size before it touches the disk, then writes the preferences and after them the
 * policy. The status call runs the recommendation on the current value and then applies the
 * player's wish to ignore the checks.
 */
#include "core/preferences/preference_commands.hpp"

#include <utility>

namespace halvenrod::core {

CoreResult<PreferencesValue> save_preferences(const std::filesystem::path& data_dir, const SavePreferencesArgs& args,
                                              bool current_ignore_memory_checks) {
  if (!is_valid_ram_mb(args.ram_mb)) return std::unexpected(CoreError::invalid(kBadRamChoiceMessage));
  const PreferencesValue next{
      .ram_mb = args.ram_mb,
      .automatic_memory = args.automatic_memory,
      .ignore_memory_checks = args.ignore_memory_checks.value_or(current_ignore_memory_checks),
  };
  {
    // Each write opens the folder in its own block, so this handle is destroyed before the next
    // one is opened. An error here returns before the policy file is attempted.
    auto folder = open_install_folder(data_dir);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto ok = write_file_atomic(*folder, kPreferencesFile,
                                write_preferences({.ram_mb = next.ram_mb, .automatic_memory = next.automatic_memory}));
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  {
    auto folder = open_install_folder(data_dir);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto ok = write_file_atomic(*folder, kMemoryPolicyFile, write_memory_policy(next.ignore_memory_checks));
    if (!ok) return std::unexpected(std::move(ok.error()));
  }
  return next;
}

CoreResult<json::Value> memory_status(const PreferencesValue& preferences, const CoreResult<MemoryFigures>& figures) {
  // Stays all zero when the query failed but checks are ignored; the recommendation then falls to
  // its 7168 minimum.
  MemoryFigures used;
  if (figures) {
    used = *figures;
  } else if (!preferences.ignore_memory_checks) {
    return std::unexpected(figures.error());
  }
  MemoryStatus status = memory_recommendation(preferences.ram_mb, preferences.automatic_memory, used);
  // Overrides the verdicts and the warning, while the sizes stay as computed.
  if (preferences.ignore_memory_checks) {
    status.can_launch = true;
    status.can_auto_launch = true;
    status.warning.reset();
  }
  return memory_status_json(status);
}

CoreResult<json::Value> memory_status(const PreferencesValue& preferences) {
  return memory_status(preferences, read_memory_figures());
}

}  // namespace halvenrod::core
