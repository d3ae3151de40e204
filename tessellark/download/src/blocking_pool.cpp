#include "blocking_pool.hpp"

#include <algorithm>
#include <thread>

#include "folders.hpp"
#include "tessellark/download/blocking.hpp"

namespace tessellark {
namespace {
std::size_t max_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n == 0 ? 2 : n, 2, 8);
}
}  // namespace

BlockingPool::BlockingPool(FolderCacheScope* folders) : folders_(folders), pool_(max_threads()) {}

void BlockingPool::submit(std::function<void()> job) {
  // The offline switch belongs to a thread: work handed to the pool keeps the submitter's.
  pool_.submit([folders = folders_, offline = offline_mode(), inner = std::move(job)] {
    FolderCacheScope::share_with_this_thread(folders);
    const OfflineModeScope scope(offline);
    inner();
  });
}

}  // namespace tessellark
