#include "platform/closed_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include <fmt/format.h>

namespace halvenrod::platform {

Result<std::filesystem::path> path_closed_to_others(const Dir& dir) {
  struct stat held{};
  if (fstat(dir.native_handle(), &held) != 0) return std::unexpected(error_from_errno(errno));
  const std::string link = fmt::format("/proc/self/fd/{}", dir.native_handle());
  std::string real(PATH_MAX, '\0');
  const ssize_t length = readlink(link.c_str(), real.data(), real.size());
  if (length < 0) return std::unexpected(error_from_errno(errno));
  if (static_cast<std::size_t>(length) >= real.size()) return std::unexpected(error_from_errno(ENAMETOOLONG));
  real.resize(static_cast<std::size_t>(length));
  const auto moved = [&dir] {
    return make_error(ErrorKind::PermissionDenied,
                      fmt::format("\"{}\" moved while its path was checked", dir.path().string()));
  };
  if (real.empty() || real.front() != '/') return std::unexpected(moved());
  const std::filesystem::path path(real);

  // Whoever may write into a folder on the way can rename what lies below it and put his own
  // folder in its place; the sticky bit leaves that only to the owner of the entry or folder.
  std::filesystem::path prefix = path.root_path();
  const auto check = [&]() -> Result<void> {
    struct stat st{};
    if (lstat(prefix.c_str(), &st) != 0) return std::unexpected(error_from_errno(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(moved());
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
      return std::unexpected(make_error(
          ErrorKind::PermissionDenied,
          fmt::format("\"{}\" belongs to another user, who could move the folders below it", prefix.string())));
    }
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
      return std::unexpected(make_error(
          ErrorKind::PermissionDenied,
          fmt::format("\"{}\" can be changed by other users: {} may write into it", prefix.string(),
                      (st.st_mode & 002) != 0 ? "everyone" : "its group")));
    }
    return {};
  };
  if (auto ok = check(); !ok) return std::unexpected(ok.error());
  for (const auto& part : path.relative_path()) {
    if (part.empty()) continue;
    prefix /= part;
    if (auto ok = check(); !ok) return std::unexpected(ok.error());
  }
  // Every folder on the path was closed to others when it was looked at, so the path still
  // leads to the folder behind the handle unless it changed before that.
  struct stat now{};
  if (stat(path.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
    return std::unexpected(moved());
  }
  return path;
}

}  // namespace halvenrod::platform
