#pragma once
// Is the copy of a pack file on disk right? A regular file of exactly the listed size whose
// SHA-256 is the listed one. Hashing runs on worker threads so that a pack's files are
// checked on every core while the caller walks them in manifest order.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/core_error.hpp"
#include "core/install/instance_state.hpp"
#include "core/install/worker_pool.hpp"
#include "core/manifest/manifest.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kCheckInterruptedMessage = "Проверка файла прервана";

// ".halvenrod/cache/<sha256>"
std::string cache_path(const PackFile& file);

// Checks `path` (the file's own path or its cache path) on the calling thread. A mismatch is
// false, never an error; links, path rules and I/O failures are errors.
CoreResult<bool> verify_pack_file(InstanceLock& lock, const PackFile& file, std::string_view path);

// verify_pack_file, telling too whether the file has another name than `path` (a hard link
// from elsewhere): such a copy may only be copied, never renamed into place.
struct CopyCheck {
  bool matches = false;
  bool shared = false;
};
CoreResult<CopyCheck> check_copy(InstanceLock& lock, const PackFile& file, std::string_view path);

// The same check on a worker thread; `file` and `lock` must outlive the result.
using PendingCheck = std::future<CoreResult<bool>>;
PendingCheck verify_file_async(InstanceLock& lock, const PackFile& file, std::string path);
// The result of a started check; a lost worker is kCheckInterruptedMessage.
template <class T>
CoreResult<T> await_check(std::future<CoreResult<T>>& check) {
  if (!check.valid()) return std::unexpected(CoreError::invalid(kCheckInterruptedMessage));
  try {
    return check.get();
  } catch (...) {
    return std::unexpected(CoreError::invalid(kCheckInterruptedMessage));
  }
}

// verify_file_async of the file's own path; a seed file also counts when anything is there.
CoreResult<bool> is_file_current(InstanceLock& lock, const PackFile& file);

// Checks started ahead of the one being consumed, at most `window` at once, so the cores
// stay busy while results are taken in order.
std::size_t verify_parallelism();

template <class T>
class Lookahead {
 public:
  using Start = std::function<std::future<T>(std::size_t)>;
  Lookahead(std::size_t count, Start start, std::size_t window = verify_parallelism())
      : start_(std::move(start)), window_(window == 0 ? 1 : window), pending_(count) {}

  // Starts the checks up to `index + window`, then waits for the one at `index`.
  std::future<T>& at(std::size_t index) {
    for (; next_ < pending_.size() && next_ < index + window_; ++next_) pending_[next_] = start_(next_);
    return pending_[index];
  }

 private:
  Start start_;
  std::size_t window_;
  std::vector<std::future<T>> pending_;
  std::size_t next_ = 0;
};

// Like Lookahead, for checks of many small files: the workers take the files a run at a time
// (up to kChunkFiles files or kChunkBytes listed bytes, so a large file still goes alone), so a
// pack of thousands of files costs a job and a wake-up per run, not per file. Results are
// taken in order, each once; a lost worker is kCheckInterruptedMessage.
template <class T>
class ChunkedLookahead {
 public:
  static constexpr std::size_t kChunkFiles = 32;
  static constexpr std::uint64_t kChunkBytes = 1 << 20;
  using Check = std::function<CoreResult<T>(std::size_t)>;
  ChunkedLookahead(WorkerPool& workers, const std::vector<PackFile>& files, Check check,
                   std::size_t window = verify_parallelism())
      : workers_(workers), files_(files), check_(std::move(check)), window_(window == 0 ? 1 : window) {}
  ChunkedLookahead(const ChunkedLookahead&) = delete;
  ChunkedLookahead& operator=(const ChunkedLookahead&) = delete;
  // The workers may still be running chunks that use this object.
  ~ChunkedLookahead() {
    for (Chunk& c : started_) {
      if (c.results.valid()) c.results.wait();
    }
  }

  CoreResult<T> take(std::size_t index) {
    while (started_.size() < window_ && next_ < files_.size()) start();
    while (index >= current_end_) {
      if (started_.empty()) return std::unexpected(CoreError::invalid(kCheckInterruptedMessage));
      Chunk chunk = std::move(started_.front());
      started_.pop_front();
      current_begin_ = chunk.begin;
      current_end_ = chunk.end;
      current_.clear();
      try {
        current_ = chunk.results.get();
      } catch (...) {
      }
      if (next_ < files_.size()) start();
    }
    const std::size_t at = index - current_begin_;
    if (index < current_begin_ || at >= current_.size()) {
      return std::unexpected(CoreError::invalid(kCheckInterruptedMessage));
    }
    return std::move(current_[at]);
  }

 private:
  struct Chunk {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::future<std::vector<CoreResult<T>>> results;
  };

  void start() {
    const std::size_t begin = next_;
    std::uint64_t bytes = 0;
    do {
      bytes += files_[next_].size;
      ++next_;
    } while (next_ < files_.size() && next_ - begin < kChunkFiles && bytes + files_[next_].size <= kChunkBytes);
    const std::size_t end = next_;
    started_.push_back(Chunk{begin, end, workers_.run([this, begin, end] {
                               std::vector<CoreResult<T>> out;
                               out.reserve(end - begin);
                               for (std::size_t i = begin; i < end; ++i) out.push_back(check_(i));
                               return out;
                             })});
  }

  WorkerPool& workers_;
  const std::vector<PackFile>& files_;
  Check check_;
  std::size_t window_;
  std::deque<Chunk> started_;
  std::size_t next_ = 0;
  std::vector<CoreResult<T>> current_;
  std::size_t current_begin_ = 0;
  std::size_t current_end_ = 0;
};

}  // namespace halvenrod::core
