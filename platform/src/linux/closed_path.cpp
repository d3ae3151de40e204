#include "platform/closed_path.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "user_namespace.hpp"

namespace halvenrod::platform {
namespace {

// Calls a reentrant database lookup, growing its buffer while the entry does not fit.
template <class Lookup>
int with_room(std::vector<char>& buf, Lookup lookup) {
  for (;;) {
    const int rc = lookup(buf);
    if (rc != ERANGE || buf.size() >= (std::size_t{1} << 24)) return rc;
    buf.resize(buf.size() * 2);
  }
}

// Whether `owner` is the only user in group `gid` (Debian's OpenSSH private-group rule): the
// group database lists no other member, no other account has the group as its primary group,
// and the owner is in it one way or the other. A group with no member at all is not private:
// setgid programs, run by anyone, write as such a group. A group or owner the databases do not
// know, or a walk that fails, is not private either.
bool only_owner_in_group(gid_t gid, uid_t owner) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found_pw = nullptr;
  const int owner_rc =
      with_room(buf, [&](std::vector<char>& b) { return getpwuid_r(owner, &pw, b.data(), b.size(), &found_pw); });
  if (owner_rc != 0 || found_pw == nullptr) return false;
  const std::string owner_name = pw.pw_name;  // copied: the buffer is used again
  bool owner_in = pw.pw_gid == gid;
  group gr{};
  group* found_gr = nullptr;
  const int group_rc =
      with_room(buf, [&](std::vector<char>& b) { return getgrgid_r(gid, &gr, b.data(), b.size(), &found_gr); });
  if (group_rc != 0 || found_gr == nullptr) return false;
  for (char** member = gr.gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (owner_name != *member) return false;
    owner_in = true;
  }
  if (!owner_in) return false;
  // The walk's position is one per process, so two walks at once would each skip accounts.
  static std::mutex walk;
  const std::lock_guard lock(walk);
  setpwent();
  bool complete = false;
  for (;;) {
    passwd* entry = nullptr;
    const int rc = getpwent_r(&pw, buf.data(), buf.size(), &entry);
    if (rc == ERANGE && buf.size() < (std::size_t{1} << 24)) {
      buf.resize(buf.size() * 2);  // the same account is read again
      continue;
    }
    if (rc == ENOENT) complete = true;
    if (rc != 0 || entry == nullptr) break;
    if (pw.pw_gid == gid && pw.pw_uid != owner) break;
  }
  endpwent();
  return complete;
}

}  // namespace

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
  // A group that has no user but the folder's owner in it (a user private group under umask
  // 002) lets no one else write. In a user namespace that hides root, root's folders show as the
  // overflow uid; so do those of every other user outside it, which the namespace cannot tell
  // apart.
  const linux_ids::OwnerView view = linux_ids::owner_view();
  std::filesystem::path prefix = path.root_path();
  const auto check = [&]() -> Result<void> {
    struct stat st{};
    if (lstat(prefix.c_str(), &st) != 0) return std::unexpected(error_from_errno(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(moved());
    const bool roots = st.st_uid == 0 || (view.overflow_is_root && st.st_uid == view.overflow_uid);
    if (!roots && st.st_uid != geteuid()) {
      return std::unexpected(make_error(
          ErrorKind::PermissionDenied,
          fmt::format("\"{}\" belongs to another user, who could move the folders below it", prefix.string())));
    }
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
      const bool only_owner_writes =
          (st.st_mode & 002) == 0 && only_owner_in_group(st.st_gid, st.st_uid);
      if (!only_owner_writes) {
        return std::unexpected(make_error(
            ErrorKind::PermissionDenied,
            fmt::format("\"{}\" can be changed by other users: {} may write into it", prefix.string(),
                        (st.st_mode & 002) != 0 ? "everyone" : "its group")));
      }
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
