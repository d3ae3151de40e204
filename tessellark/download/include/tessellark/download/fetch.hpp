#pragma once
// Fetching one entry: a GET streamed into a temporary file beside the target while it is
// hashed, size and SHA-1 checks, restarts of a broken body, conditional requests and the
// cached-copy fallback for cached entries, and the rename into place on success.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>

#include "tessellark/download/block_on_sync.hpp"
#include "tessellark/download/client.hpp"
#include "tessellark/download/entry.hpp"

namespace tessellark {

inline constexpr std::chrono::milliseconds kConditionalTimeout{5000};

// Receives the length of every body chunk once it is written and hashed.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void advance(std::uint32_t length) = 0;
};

// Reports (0, 1, bytes so far, total) to a handler; the counter belongs to the caller.
class SingleProgressSink final : public ProgressSink {
 public:
  SingleProgressSink(DownloadHandler& handler, std::uint32_t& counter, std::uint32_t total_size)
      : handler_(&handler), counter_(&counter), total_size_(total_size) {}
  void advance(std::uint32_t length) override;

 private:
  DownloadHandler* handler_;
  std::uint32_t* counter_;
  std::uint32_t total_size_;
};

using FetchOutcome = std::expected<EntrySuccessInner, EntryErrorKind>;

// Starts the fetch of `entry` on the runtime; `done` is called once with the outcome, on the
// runtime's thread, while the runtime is driven. `entry` and `sink` must stay alive until then.
void start_fetch(Runtime& runtime, DownloadClientHandle client, const Entry& entry,
                 std::chrono::milliseconds conditional_timeout, ProgressSink& sink,
                 std::function<void(FetchOutcome)> done);

// One fetch driven to completion on the runtime.
FetchOutcome fetch_entry(Runtime& runtime, DownloadClientHandle client, const Entry& entry,
                         std::chrono::milliseconds conditional_timeout, ProgressSink& sink);

}  // namespace tessellark
