/*
 * Runs one entry or a whole batch to its end before returning to the caller. Both blocking
 * functions look at the calling thread's offline switch first; when it is on, cached copies alone
 * are consulted and no client is made. Otherwise they take the shared client and pass the work to
 * block_on_sync. A failure of block_on_sync itself becomes the entry's error for a single
 * download, but replaces the whole result for a batch.
 */
#include "tessellark/download/blocking.hpp"

#include "platform/clock.hpp"
#include "tessellark/download/batch.hpp"
#include "tessellark/download/cache_meta.hpp"
#include "tessellark/download/fetch.hpp"

namespace tessellark {
namespace {
// Each thread starts with the switch off, and setting it on one thread leaves the others alone.
// Work moved to another thread has to carry the value along, as BlockingPool::submit does.
thread_local bool offline_flag = false;
}  // namespace

bool offline_mode() { return offline_flag; }
void set_offline_mode(bool on) { offline_flag = on; }

// Returns only when the fetch is over, whatever the name suggests: fetch_entry drives the runtime
// until an outcome exists.
EntryResult download_entry_async(Runtime& runtime, DownloadClientHandle client, const Entry& entry,
                                 DownloadHandler& handler) {
  const std::uint32_t total = entry.expected_size.value_or(0);
  std::uint32_t counter = 0;
  handler.progress(0, 1, 0, total);
  SingleProgressSink sink(handler, counter, total);
  FetchOutcome outcome = fetch_entry(runtime, std::move(client), entry, kConditionalTimeout, sink);
  // Sent after a failure too. When a cached copy was served, counter is still 0, since only
  // received body bytes advance it.
  handler.progress(1, 1, counter, total);
  if (outcome) return EntrySuccess{entry.core, std::move(*outcome)};
  return std::unexpected(EntryError{entry.core, std::move(outcome.error())});
}

namespace {

// An entry's result, or its failure when no runtime could be made for it.
EntryResult entry_result(const Entry& entry, std::expected<EntryResult, halvenrod::http::Error> ran) {
  if (!ran) return std::unexpected(EntryError{entry.core, EntryErrorKind::from(std::move(ran.error()))});
  return std::move(*ran);
}

}  // namespace

EntryResult download_entry_blocking(const Entry& entry, DownloadHandler& handler) {
  if (offline_mode()) return entry_result(entry, block_on_sync([&](Runtime&) { return check_cached_entry(entry); }));
  const bool tracing = entry.use_cache && http_trace_enabled();
  const auto start = halvenrod::platform::monotonic_now();
  if (tracing) trace_http_phase(entry, "client_start", false, 0);
  auto client = shared_download_client();
  if (!client) return std::unexpected(EntryError{entry.core, EntryErrorKind::from(client.error())});
  if (tracing) trace_http_phase(entry, "client_ready", false, elapsed_ms_since(start));
  return entry_result(entry, block_on_sync([&](Runtime& runtime) {
                        return download_entry_async(runtime, *client, entry, handler);
                      }));
}

std::expected<DownloadBatchResult, halvenrod::http::Error> download_batch_blocking(DownloadBatch& batch,
                                                                                   DownloadHandler& handler) {
  if (offline_mode()) {
    std::vector<Entry> entries = std::move(batch.entries);
    batch.entries.clear();
    auto result = block_on_sync([&](Runtime&) { return download_batch_cache_only(std::move(entries)); });
    if (!result) batch.entries = std::move(entries);  // never ran: the batch keeps its entries
    return result;
  }
  auto client = shared_download_client();
  if (!client) return std::unexpected(client.error());
  // Taken only once the client exists, so the early return above leaves the batch whole.
  std::vector<Entry> entries = std::move(batch.entries);
  batch.entries.clear();
  // The std::move in the lambda acts only if block_on_sync calls it; until then the entries are
  // intact and can be handed back.
  auto result = block_on_sync([&](Runtime& runtime) {
    return download_batch(runtime, std::move(entries), *client, handler, kBatchConcurrency);
  });
  if (!result) batch.entries = std::move(entries);  // never ran: the batch keeps its entries
  return result;
}

}  // namespace tessellark
