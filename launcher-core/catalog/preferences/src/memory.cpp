/*
 * Turns raw memory figures into a heap recommendation, a launch verdict and a warning.
 * memory_recommendation does the arithmetic without asking the system; check_memory_policy refuses
 * sizes outside the choices before it uses that result, and memory_status_json renders it for the
 * page. Sizes are worked out in whole MiB, but the launch test for a fixed size compares bytes.
 */
#include "core/preferences/memory.hpp"

#include <algorithm>

#include "core/preferences/preferences.hpp"

namespace halvenrod::core {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kPhysicalReserveMb = 2048;
constexpr std::uint64_t kPageFileReserveMb = 8192;
constexpr std::uint64_t kAutoMinMb = 7168;
constexpr std::uint64_t kAutoMaxMb = 10240;
constexpr std::uint64_t kStepMb = 512;

// Stops at zero, since unsigned subtraction would wrap round to a huge headroom.
std::uint64_t sub0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
std::uint64_t floor_step(std::uint64_t mb) { return mb / kStepMb * kStepMb; }

}  // namespace

MemoryStatus memory_recommendation(std::uint32_t selected_mb, bool automatic, const MemoryFigures& figures) {
  const std::uint64_t phys_headroom = sub0(figures.avail_phys / kMiB, kPhysicalReserveMb);
  const std::uint64_t page_headroom = sub0(figures.avail_page_file / kMiB, kPageFileReserveMb);
  // The scarcer headroom decides: 10240 MiB available and 20480 of page file leave 8192 and 12288,
  // so 8192 is usable.
  const std::uint64_t usable = floor_step(std::min(phys_headroom, page_headroom));
  const std::uint64_t half = floor_step(figures.total_phys / (2 * kMiB));
  const std::uint64_t fit = std::min(half, usable);
  const std::uint64_t cap = std::min(fit, kAutoMaxMb);
  // The floor applies even when less fits, so can_auto_launch has to test fit and not this value.
  const std::uint64_t recommended = cap > kAutoMinMb ? cap : kAutoMinMb;

  MemoryStatus s;
  s.total_mb = figures.total_phys / kMiB;
  s.available_mb = std::min(figures.avail_phys, figures.avail_page_file) / kMiB;
  s.recommended_mb = static_cast<std::uint32_t>(recommended);
  s.automatic = automatic;
  s.can_auto_launch = fit >= kAutoMinMb;
  if (automatic) {
    s.selected_mb = s.recommended_mb;
    s.can_launch = s.can_auto_launch;
  } else {
    s.selected_mb = selected_mb;
    // The choices start at 2048, so each of them needs 4096 MiB here, whatever its size.
    const std::uint64_t need = (std::min<std::uint64_t>(selected_mb, 2048) + 2048) * kMiB;
    s.can_launch = figures.avail_page_file >= need && figures.avail_phys >= need;
    // Tested first, so a small size above cap still reads "low": 4096 against a cap of 2560.
    if (selected_mb < kAutoMinMb) {
      s.warning = "low";
    } else if (selected_mb > cap) {
      s.warning = "high";
    }
  }
  return s;
}

CoreResult<std::uint32_t> check_memory_policy(std::uint32_t ram_mb, bool automatic, bool ignore_memory_checks,
                                              const MemoryFigures& figures) {
  if (!is_valid_ram_mb(ram_mb)) {
    return std::unexpected(CoreError::invalid(kBadMemoryLimitMessage));
  }
  const MemoryStatus s = memory_recommendation(ram_mb, automatic, figures);
  // In automatic mode this is the recommendation, not ram_mb.
  if (ignore_memory_checks || s.can_launch) return s.selected_mb;
  return std::unexpected(CoreError::invalid(kLowMemoryMessage));
}

json::Value memory_status_json(const MemoryStatus& s) {
  return json::Value::object({
      {"totalMb", json::Value::from_u64(s.total_mb)},
      {"availableMb", json::Value::from_u64(s.available_mb)},
      {"recommendedMb", json::Value::from_u64(s.recommended_mb)},
      {"selectedMb", json::Value::from_u64(s.selected_mb)},
      {"automatic", json::Value::from_bool(s.automatic)},
      {"canLaunch", json::Value::from_bool(s.can_launch)},
      {"canAutoLaunch", json::Value::from_bool(s.can_auto_launch)},
      {"warning", s.warning ? json::Value::from_string(std::string(*s.warning)) : json::Value::null()},
  });
}

}  // namespace halvenrod::core
