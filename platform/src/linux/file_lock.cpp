#include "platform/file_lock.hpp"

#include <sys/file.h>

#include <cerrno>

namespace halvenrod::platform {
namespace {

// flock belongs to the open file description, so a second descriptor opened by this same
// process conflicts too (fcntl record locks would not).
Result<File> lock_file(File file) {
  for (;;) {
    if (flock(file.native_handle(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    return std::unexpected(error_from_errno(errno));
  }
  return file;
}

OpenOptions lock_open_options() {
  OpenOptions o = OpenOptions::read_write();
  o.create = true;
  // Like every other file of the launcher: nobody else needs to open it.
  o.mode = 0600;
  return o;
}

}  // namespace

Result<FileLock> FileLock::try_lock(const Dir& dir, std::string_view rel) {
  auto file = dir.open_file(rel, lock_open_options());
  if (!file) return std::unexpected(file.error());
  auto locked = lock_file(std::move(*file));
  if (!locked) return std::unexpected(locked.error());
  return FileLock(std::move(*locked));
}

Result<FileLock> FileLock::try_lock(const std::filesystem::path& absolute) {
  auto parent = absolute.parent_path();
  auto dir = Dir::open(parent.empty() ? std::filesystem::path(".") : parent);
  if (!dir) return std::unexpected(dir.error());
  return try_lock(*dir, absolute.filename().string());
}

void FileLock::unlock() { file_.close(); }

}  // namespace halvenrod::platform
