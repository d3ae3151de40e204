#pragma once
// The gate before each expensive step of a start: is there memory enough for the game with
// the player's settings, and with which heap size is it to run.

#include <cstdint>
#include <filesystem>

#include "core/errors/core_error.hpp"
#include "core/preferences/memory.hpp"
#include "core/preferences/preferences.hpp"

namespace halvenrod::core {

// The decision; the caller holds its preferences lock around the figures' query and this.
// Figures that cannot be read count as zero when checks are off, else refuse with the
// system's text.
CoreResult<std::uint32_t> decide_launch_memory(const PreferencesValue& preferences,
                                               const CoreResult<MemoryFigures>& figures);

// A refusal is recorded as "memory_unavailable" in the instance before it is returned, as a
// sentence for the page; a granted heap size passes through.
CoreResult<std::uint32_t> conclude_launch_memory(CoreResult<std::uint32_t> decision,
                                                 const std::filesystem::path& instance);

}  // namespace halvenrod::core
