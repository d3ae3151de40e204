#pragma once
// The launcher owns the game JVM's heap, collector and crash-dump options: whatever the
// version metadata or an earlier step put there is replaced by one fixed set.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadHeapSizeMessage = "Недопустимый объём памяти";

// False for an option this step removes before writing its own.
bool is_kept_jvm_option(std::string_view argument);

// Replaces the launcher-owned options with the fixed set for `heap_mb` (2048..16384 in steps
// of 512); repeatable. An invalid size leaves the arguments unchanged.
CoreResult<void> apply_jvm_memory_args(std::vector<std::string>& jvm_args, std::uint32_t heap_mb);

}  // namespace halvenrod::core
