#include "locked_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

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

namespace {

// Removes the entry `name` of the folder open at `parent`, a folder with what it holds. It
// follows no link and enters no folder of another device than `dev`, nor the root of a mount of
// the same one (a bind mount): what is there stays, and so does each folder above it.
void remove_entry(int parent, const char* name, dev_t dev) {
  struct statx entry {};
  if (::statx(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO,
              &entry) != 0)
    return;
  if (!S_ISDIR(entry.stx_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  if (makedev(entry.stx_dev_major, entry.stx_dev_minor) != dev ||
      (entry.stx_attributes_mask & entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
    return;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // The folder opened must be the one looked at, not one put in its place meanwhile.
  struct stat opened {};
  DIR* listing = nullptr;
  if (::fstat(fd, &opened) != 0 || opened.st_dev != dev || opened.st_ino != entry.stx_ino ||
      (listing = ::fdopendir(fd)) == nullptr) {
    ::close(fd);
    return;
  }
  // Read whole before anything is removed from it.
  std::vector<std::string> names;
  while (const dirent* child = ::readdir(listing)) {
    const std::string_view child_name = child->d_name;
    if (child_name != "." && child_name != "..") names.emplace_back(child_name);
  }
  for (const auto& child_name : names) remove_entry(fd, child_name.c_str(), dev);
  ::closedir(listing);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void remove_folder(const std::filesystem::path& folder) {
  const int parent = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  // The folder's own file system is its parent's: a folder that is a mount point is not ours.
  struct stat st {};
  if (::fstat(parent, &st) == 0) remove_entry(parent, folder.filename().c_str(), st.st_dev);
  ::close(parent);
}

}  // namespace halvenrod::testsupport
