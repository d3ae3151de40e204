/*
 * Turns the memory query's outcome and the player's preferences into a heap size or a refusal,
 * then records a refusal against the instance.
 */
#include "core/launch_memory/launch_memory.hpp"

#include "core/launch_issue/launch_issue.hpp"

namespace halvenrod::core {

CoreResult<std::uint32_t> decide_launch_memory(const PreferencesValue& preferences,
                                               const CoreResult<MemoryFigures>& figures) {
  // Zeros stand in for a failed query only when checks are off; otherwise the function returns
  // before they are used.
  MemoryFigures used{};
  if (figures) {
    used = *figures;
  } else if (!preferences.ignore_memory_checks) {
    return std::unexpected(as_user_sentence(figures.error()));
  }
  return check_memory_policy(preferences.ram_mb, preferences.automatic_memory, preferences.ignore_memory_checks,
                             used);
}

CoreResult<std::uint32_t> conclude_launch_memory(CoreResult<std::uint32_t> decision,
                                                 const std::filesystem::path& instance) {
  // Returning here leaves an issue recorded earlier in place.
  if (decision) return decision;
  record_launch_issue(instance, LaunchIssueCode::MemoryUnavailable);
  return std::unexpected(as_user_sentence(std::move(decision).error()));
}

}  // namespace halvenrod::core
