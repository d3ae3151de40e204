/*
 * Drives many fetches on one runtime thread by passing around indexes into the entry list. run()
 * orders the indexes, links entries that share a target file and calls fill(), which starts
 * fetches up to the limit. Each finished fetch comes back through collected(), which deals with
 * its duplicates and calls fill() again. Body chunks reach the shared byte counter through one
 * sink per entry. The counters and lists have no lock, so they must stay on the thread that drives
 * the runtime.
 */
#include "tessellark/download/batch.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "folders.hpp"
#include "runtime_impl.hpp"
#include "tessellark/download/fetch.hpp"

namespace tessellark {
namespace {

[[noreturn]] void broken_invariant(const char* message) {
  std::fprintf(stderr, "tessellark: %s\n", message);
  std::abort();
}

// The outcome of a fetch handed to another entry that names the same file (`fetched`, as the
// fetch named it), checked against that entry's own expectations.
FetchOutcome outcome_for_duplicate(const FetchOutcome& outcome, const Entry& entry,
                                   const std::filesystem::path& fetched) {
  if (!outcome) return std::unexpected(outcome.error());
  if (entry.expected_size && *entry.expected_size != outcome->size)
    return std::unexpected(EntryErrorKind::invalid_size());
  if (entry.expected_sha1 && *entry.expected_sha1 != outcome->sha1)
    return std::unexpected(EntryErrorKind::invalid_sha1());
  EntrySuccessInner inner;
  inner.size = outcome->size;
  inner.sha1 = outcome->sha1;
  if (entry.keep_open) {
    // A handle held by the fetched entry goes out with that entry's own result, so this one opens
    // the file again, under the path the fetch used.
    auto dir = open_parent_dir(fetched, false);
    if (!dir) return std::unexpected(EntryErrorKind::from(dir.error()));
    auto file = (*dir)->open_file(fetched.filename().string(), halvenrod::platform::OpenOptions::read_only());
    if (!file) return std::unexpected(EntryErrorKind::from(file.error()));
    inner.handle = std::move(*file);
  }
  return inner;
}

class Driver;

class BatchSink final : public ProgressSink {
 public:
  explicit BatchSink(Driver* driver) : driver_(driver) {}
  void advance(std::uint32_t length) override;

 private:
  Driver* driver_;
};

class Driver {
 public:
  // A limit of 0 is raised to 1, since fill() would otherwise start nothing and run() would abort
  // on the empty slots.
  Driver(Runtime& runtime, std::vector<Entry>& entries, DownloadClientHandle client, DownloadHandler& handler,
         std::size_t concurrency)
      : runtime_(runtime), entries_(entries), client_(std::move(client)), handler_(handler),
        concurrency_(std::max<std::size_t>(concurrency, 1)), slots_(entries.size()),
        duplicate_of_(entries.size(), kNone), duplicates_(entries.size()) {}

  DownloadBatchResult run() {
    const std::size_t n = entries_.size();
    total_count_ = static_cast<std::uint32_t>(n);
    start_list_.resize(n);
    std::iota(start_list_.begin(), start_list_.end(), std::size_t{0});
    if (n >= 2) {
      // Ascending by size with unsized entries last, because fill() takes from the back: sizes 10,
      // none, 30 give the list 0, 2, 1 and start as 1, 2, 0.
      std::stable_sort(start_list_.begin(), start_list_.end(), [this](std::size_t a, std::size_t b) {
        const auto& sa = entries_[a].expected_size;
        const auto& sb = entries_[b].expected_size;
        return sa && (!sb || *sa < *sb);
      });
    }
    for (const Entry& e : entries_) total_size_ += e.expected_size.value_or(0);  // wraps
    // Chunk reports are at least a thousandth of the total apart: 5000000 bytes give a step of
    // 5000. A total below 1000 gives 0, so every chunk is reported.
    step_ = total_size_ / 1000;
    handler_.progress(0, total_count_, 0, total_size_);

    // One fetch per target file: later entries naming the same file wait for the first.
    std::unordered_map<std::string, std::size_t> first_for_file;
    for (std::size_t i = 0; i < n; ++i) {
      // The path is normalised as text only: "a/./b" and "a/b" meet here, but symbolic links are
      // not resolved. emplace leaves an existing key alone, so the lowest index stays the one
      // fetched.
      auto [it, fresh] = first_for_file.emplace(entries_[i].core.file.lexically_normal().string(), i);
      if (!fresh) {
        duplicate_of_[i] = it->second;
        duplicates_[it->second].push_back(i);
      }
    }
    // A running fetch refers to its sink, so the sinks must all exist before fill() and must not
    // move afterwards.
    sinks_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) sinks_.emplace_back(this);

    fill();
    // Waiting for active_ to reach 0 keeps entries_ and sinks_ alive for as long as a fetch refers
    // to them.
    runtime_.impl().run_until([this, n] { return count_ >= n && active_ == 0; });

    DownloadBatchResult result;
    result.results.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!slots_[i]) broken_invariant("all entries should have a result");
      FetchOutcome& o = *slots_[i];
      if (o) {
        // The cores are moved out only now, because collected() still needs a fetched entry's path
        // for its duplicates.
        result.results.emplace_back(EntrySuccess{std::move(entries_[i].core), std::move(*o)});
      } else {
        result.failed.push_back(i);
        result.results.emplace_back(std::unexpected(EntryError{std::move(entries_[i].core), std::move(o.error())}));
      }
    }
    return result;
  }

  void on_bytes(std::uint32_t length) {
    size_ += length;
    report(false);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void report(bool forced) {
    // Unsigned subtraction gives the right distance even when size_ has wrapped: from 4294967290
    // to 4 is 10 bytes.
    if (forced || static_cast<std::uint32_t>(size_ - last_reported_) >= step_) {
      handler_.progress(static_cast<std::uint32_t>(count_), total_count_, size_, total_size_);
      last_reported_ = size_;
    }
  }

  void fill() {
    while (active_ < concurrency_ && !start_list_.empty()) {
      std::size_t p = start_list_.back();
      start_list_.pop_back();
      // A duplicate uses no fetch slot; collected() settles it when the entry it waits for ends.
      if (duplicate_of_[p] != kNone) continue;
      ++active_;
      start_fetch(runtime_, client_, entries_[p], kConditionalTimeout, sinks_[p],
                  [this, p](FetchOutcome outcome) { collected(p, std::move(outcome)); });
    }
  }

  void collected(std::size_t p, FetchOutcome outcome) {
    --active_;
    slots_[p] = std::move(outcome);
    ++count_;
    report(true);
    // A body refused by this entry's own size or SHA-1 says nothing about another entry's
    // expectations: the first of those that expect something else is fetched for itself.
    const FetchOutcome& got = *slots_[p];
    // Other failures, such as a bad status, are passed to every duplicate.
    const bool own_verdict = !got && (got.error().is(EntryErrorKind::Tag::InvalidSize) ||
                                      got.error().is(EntryErrorKind::Tag::InvalidSha1));
    std::size_t refetch = kNone;
    for (std::size_t d : duplicates_[p]) {
      const bool same_expectations = entries_[d].expected_size == entries_[p].expected_size &&
                                     entries_[d].expected_sha1 == entries_[p].expected_sha1;
      if (own_verdict && !same_expectations) {
        if (refetch == kNone) {
          refetch = d;
          duplicate_of_[d] = kNone;
          start_list_.push_back(d);
        } else {
          // With several differing duplicates, the rest now wait for the chosen one and are judged
          // when it ends. They join another entry's list, so the list being looped over does not
          // change.
          duplicate_of_[d] = refetch;
          duplicates_[refetch].push_back(d);
        }
        continue;
      }
      slots_[d] = outcome_for_duplicate(got, entries_[d], entries_[p].core.file);
      ++count_;
      report(true);
    }
    // Refilling comes last, so that entries queued by the loop are seen. Without it the runtime
    // would run out of work and stop with entries unsettled.
    fill();
  }

  Runtime& runtime_;
  std::vector<Entry>& entries_;
  DownloadClientHandle client_;
  DownloadHandler& handler_;
  std::size_t concurrency_;
  std::vector<std::optional<FetchOutcome>> slots_;
  std::vector<std::size_t> duplicate_of_;
  std::vector<std::vector<std::size_t>> duplicates_;
  std::vector<std::size_t> start_list_;
  std::vector<BatchSink> sinks_;
  std::size_t count_ = 0;
  std::size_t active_ = 0;
  std::uint32_t total_count_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t total_size_ = 0;
  std::uint32_t step_ = 0;
  std::uint32_t last_reported_ = 0;
};

void BatchSink::advance(std::uint32_t length) { driver_->on_bytes(length); }

}  // namespace

DownloadBatchResult download_batch(Runtime& runtime, std::vector<Entry> entries, DownloadClientHandle client,
                                   DownloadHandler& handler, std::size_t concurrency) {
  Driver driver(runtime, entries, std::move(client), handler, concurrency);
  return driver.run();
}

}  // namespace tessellark
