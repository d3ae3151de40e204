#pragma once
// Entry points for blocking installer code, and the per-thread offline flag that makes
// every download of a thread cache-only.

#include <expected>

#include "common/http/error.hpp"
#include "tessellark/download/block_on_sync.hpp"
#include "tessellark/download/client.hpp"
#include "tessellark/download/entry.hpp"

namespace tessellark {

// The calling thread's offline flag (false on a new thread).
bool offline_mode();
void set_offline_mode(bool on);

// Sets the calling thread's flag for its lifetime and puts the previous value back.
class OfflineModeScope {
 public:
  explicit OfflineModeScope(bool on = true) : previous_(offline_mode()) { set_offline_mode(on); }
  ~OfflineModeScope() { set_offline_mode(previous_); }
  OfflineModeScope(const OfflineModeScope&) = delete;
  OfflineModeScope& operator=(const OfflineModeScope&) = delete;

 private:
  bool previous_;
};

// Progress (0, 1, 0, total), (0, 1, bytes, total) per chunk, then (1, 1, bytes, total).
EntryResult download_entry_async(Runtime& runtime, DownloadClientHandle client, const Entry& entry,
                                 DownloadHandler& handler);

// Blocks until the entry is downloaded, served from its cache or failed.
EntryResult download_entry_blocking(const Entry& entry, DownloadHandler& handler);

// Takes the entries out of the batch and downloads them 40 at a time. The client's build
// error, or a runtime that cannot be made, is the only failure outside the batch result; the
// batch then keeps its entries.
std::expected<DownloadBatchResult, halvenrod::http::Error> download_batch_blocking(
    DownloadBatch& batch, DownloadHandler& handler);

}  // namespace tessellark
