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

std::expected<LockedFolder, std::string> make_locked_folder(const std::filesystem::path& base,
                                                            std::string_view prefix) {
  std::string pattern = (base / fmt::format("{}XXXXXX", prefix)).string();
  if (mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(
        fmt::format("mkdtemp {}: {}", pattern, std::generic_category().message(errno)));
  LockedFolder folder{.path = pattern};
  // Locked before it takes its name, so that no other process's sweep finds it free.
  const auto unnamed = folder.path / "lock.new";
  folder.lock = ::open(unnamed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (folder.lock < 0 || ::flock(folder.lock, LOCK_EX) != 0 ||
      ::rename(unnamed.c_str(), (folder.path / "lock").c_str()) != 0) {
    const std::string error = std::generic_category().message(errno);
    if (folder.lock >= 0) ::close(folder.lock);
    remove_folder(folder.path);
    return std::unexpected(fmt::format("cannot lock {}: {}", folder.path.string(), error));
  }
  return folder;
}

// Folders of processes that ended without removing theirs (killed outright, or gone through
// _exit): of this name, this user's, with a lock file that nobody holds. Anything else stays.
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
    const int lock = ::open((folder / "lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
