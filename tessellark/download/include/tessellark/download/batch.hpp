#pragma once
// The network driver of a batch: up to `concurrency` fetches at once on one runtime,
// unsized and largest entries first, throttled progress, one outcome per entry.

#include <cstddef>
#include <vector>

#include "tessellark/download/block_on_sync.hpp"
#include "tessellark/download/client.hpp"
#include "tessellark/download/entry.hpp"

namespace tessellark {

inline constexpr std::size_t kBatchConcurrency = 40;

// Entries that name the same target file are fetched once; the others get a copy of that
// outcome, checked against their own expected size and SHA-1.
DownloadBatchResult download_batch(Runtime& runtime, std::vector<Entry> entries,
                                   DownloadClientHandle client, DownloadHandler& handler,
                                   std::size_t concurrency);

}  // namespace tessellark
