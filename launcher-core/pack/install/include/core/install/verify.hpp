#pragma once
// Is the copy of a pack file on disk right? A regular file of exactly the listed size whose
// SHA-256 is the listed one. Hashing runs on worker threads so that a pack's files are
// checked on every core while the caller walks them in manifest order.

#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/core_error.hpp"
#include "core/install/instance_state.hpp"
#include "core/manifest/manifest.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kCheckInterruptedMessage = "Проверка файла прервана";

// ".halvenrod/cache/<sha256>"
std::string cache_path(const PackFile& file);

// Checks `path` (the file's own path or its cache path) on the calling thread. A mismatch is
// false, never an error; links, path rules and I/O failures are errors.
CoreResult<bool> verify_pack_file(InstanceLock& lock, const PackFile& file, std::string_view path);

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

}  // namespace halvenrod::core
