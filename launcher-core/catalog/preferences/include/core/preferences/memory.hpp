#pragma once
// Memory figures, the heap recommendation and the memory check before a game start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kBadMemoryLimitMessage = "Недопустимый лимит памяти";
inline constexpr std::string_view kLowMemoryMessage =
    "Сейчас мало свободной памяти для игры. Закрой тяжёлые программы и нажми «Повторить запуск».";

// In bytes.
struct MemoryFigures {
  std::uint64_t total_phys = 0;
  std::uint64_t avail_phys = 0;
  // Memory that can still be committed without exhausting RAM and swap; see read_memory_figures.
  std::uint64_t avail_page_file = 0;
};

struct MemoryStatus {
  std::uint64_t total_mb = 0;
  std::uint64_t available_mb = 0;
  std::uint32_t recommended_mb = 0;
  std::uint32_t selected_mb = 0;
  bool automatic = false;
  bool can_launch = false;
  bool can_auto_launch = false;
  std::optional<std::string_view> warning;  // "low" or "high"
  friend bool operator==(const MemoryStatus&, const MemoryStatus&) = default;
};

MemoryStatus memory_recommendation(std::uint32_t selected_mb, bool automatic, const MemoryFigures& figures);

// The heap size for the game's JVM, or the Invalid kind with one of the two sentences above.
CoreResult<std::uint32_t> check_memory_policy(std::uint32_t ram_mb, bool automatic, bool ignore_memory_checks,
                                              const MemoryFigures& figures);

// The system's figures now (Io kind when they cannot be read).
CoreResult<MemoryFigures> read_memory_figures();
// How this system's raw figures (bytes) map onto the three figures above.
MemoryFigures memory_figures_from_system(std::uint64_t total, std::uint64_t available, std::uint64_t swap_free);

// The page's JSON object, keys in the page's order.
json::Value memory_status_json(const MemoryStatus& status);

}  // namespace halvenrod::core
