#include "core/errors/platform_error.hpp"
#include "core/preferences/memory.hpp"
#include "platform/system_info.hpp"

namespace halvenrod::core {

namespace {
constexpr std::uint64_t kMiB = 1048576;
// Windows charges a program's reserved heap against the commit limit (RAM plus page file)
// the moment it is committed, so the recommendation keeps an extra 6 GiB of commit in
// reserve beyond the 2 GiB it keeps of physical memory. Linux overcommits: memory is only
// charged when touched, and what can really be backed is available RAM plus free swap.
// Adding the 6 GiB back makes the page-file rule ask for the same 2 GiB reserve of RAM and
// swap that the physical rule asks of RAM, so a machine without swap is judged by its RAM.
constexpr std::uint64_t kCommitAllowance = 6144 * kMiB;
}  // namespace

CoreResult<MemoryFigures> read_memory_figures() {
  auto status = platform::memory_status();
  if (!status) return std::unexpected(io_error(status.error()));
  return memory_figures_from_system(status->total_bytes, status->available_bytes, status->swap_free_bytes);
}

MemoryFigures memory_figures_from_system(std::uint64_t total, std::uint64_t available, std::uint64_t swap_free) {
  return MemoryFigures{
      .total_phys = total,
      .avail_phys = available,
      .avail_page_file = available + swap_free + kCommitAllowance,
  };
}

}  // namespace halvenrod::core
