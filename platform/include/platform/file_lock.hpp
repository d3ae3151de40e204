#pragma once
// Exclusive, non-blocking locks on lock files.
//
// The lock belongs to the open file description, not to the process: a second attempt on
// the same file fails even from the same process, and the lock ends when the handle is
// destroyed (or the process exits). The descriptor is never inherited by child processes,
// so a started game cannot keep an installation locked.

#include <filesystem>
#include <string_view>

#include "platform/dir.hpp"
#include "platform/error.hpp"

namespace halvenrod::platform {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  // Opens (creating when missing) the lock file below `dir` and takes the lock without
  // waiting. Held elsewhere: ErrorKind::WouldBlock. A link at the path: ErrorKind::Link.
  static Result<FileLock> try_lock(const Dir& dir, std::string_view rel);
  // The same for an absolute path (the last component must not be a link).
  static Result<FileLock> try_lock(const std::filesystem::path& absolute);

  [[nodiscard]] bool is_locked() const { return file_.is_open(); }
  // Releases the lock now instead of at destruction.
  void unlock();

 private:
  explicit FileLock(File file) : file_(std::move(file)) {}
  File file_;
};

}  // namespace halvenrod::platform
