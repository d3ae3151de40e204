#include "locked_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace halvenrod::testsupport {

namespace {

// True while `path` names the file open at `fd`.
bool names(const std::filesystem::path& path, int fd) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 &&
         ::fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::expected<LockedFolder, std::string> make_locked_folder(const std::filesystem::path& base,
                                                            std::string_view prefix) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string pattern = (base / fmt::format("{}XXXXXX", prefix)).string();
    if (mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(
          fmt::format("mkdtemp {}: {}", pattern, std::generic_category().message(errno)));
    LockedFolder folder{.path = pattern};
    // Locked before it takes its name, so that no other process's sweep finds it free.
    const auto unnamed = folder.path / "lock.new";
    folder.lock = ::open(unnamed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool locked = folder.lock >= 0 && ::flock(folder.lock, LOCK_EX) == 0;
    if (locked && !names(unnamed, folder.lock)) {
      // A sweep that came between the creation of lock.new and its lock found it free and
      // removed the folder: the lock is held on a file of no folder. Another folder, then.
      ::close(folder.lock);
      continue;
    }
    if (!locked || ::rename(unnamed.c_str(), (folder.path / "lock").c_str()) != 0) {
      const std::string error = std::generic_category().message(errno);
      if (folder.lock >= 0) ::close(folder.lock);
      remove_folder(folder.path);
      return std::unexpected(fmt::format("cannot lock {}: {}", folder.path.string(), error));
    }
    return folder;
  }
  return std::unexpected(
      fmt::format("cannot lock a folder in {}: each was removed by another process", base.string()));
}

// Folders of processes that ended without removing theirs (killed outright, or gone through
// _exit): of this name, this user's, with a lock file that nobody holds, removed while it is
// held here. A process killed before it renamed its lock.new left no lock: its folder is judged
// by its lock.new. Anything else stays, also a folder with neither, which is being made.
void remove_dead_folders(const std::filesystem::path& base, std::string_view prefix) {
  DIR* listing = ::opendir(base.c_str());
  if (listing == nullptr) return;
  const int base_fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    struct stat st {};
    if (::fstatat(base_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    const std::filesystem::path folder = base / name;
    int lock = ::open((folder / "lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0 && errno == ENOENT)
      lock = ::open((folder / "lock.new").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) continue;
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) remove_folder(folder);
    ::close(lock);
  }
  ::closedir(listing);
}

void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace halvenrod::testsupport
