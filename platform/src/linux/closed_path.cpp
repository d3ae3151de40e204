#include "platform/closed_path.hpp"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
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

// Who besides the owner and everyone else may write into a folder, by its access ACL.
struct AclWriters {
  bool own_group = false;
  bool named_user = false;
  std::vector<gid_t> named_groups;
};

// Asked only of a folder whose mode lets its group write. With an ACL those bits are its mask,
// which caps the group and the named users and groups, so it lets them write; an entry that
// writes is then not masked. A file system with no ACLs leaves the group bits the group's.
Result<AclWriters> acl_writers(const std::filesystem::path& folder) {
  AclWriters writers;
  const std::unique_ptr<std::remove_pointer_t<acl_t>, decltype(&acl_free)> acl(
      acl_get_file(folder.c_str(), ACL_TYPE_ACCESS), &acl_free);
  if (acl == nullptr) {
    if (errno != ENOTSUP) return std::unexpected(error_from_errno(errno));
    writers.own_group = true;
    return writers;
  }
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
    const int got = acl_get_entry(acl.get(), which, &entry);
    if (got == 0) break;
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    acl_permset_t perms = nullptr;
    int writes = -1;
    if (got < 0 || acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0 ||
        (writes = acl_get_perm(perms, ACL_WRITE)) < 0) {
      return std::unexpected(error_from_errno(errno));
    }
    if (writes != 1) continue;
    if (tag == ACL_GROUP_OBJ) writers.own_group = true;
    if (tag == ACL_USER) writers.named_user = true;
    if (tag == ACL_GROUP) {
      const std::unique_ptr<void, decltype(&acl_free)> id(acl_get_qualifier(entry), &acl_free);
      if (id == nullptr) return std::unexpected(error_from_errno(errno));
      writers.named_groups.push_back(*static_cast<const gid_t*>(id.get()));
    }
  }
  return writers;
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
  // 002) lets no one else write. The account database names the host's ids, so a group is
  // judged by the id behind the one a user namespace shows; one that cannot be traced there is
  // not private. Where a namespace hides the host's root, root's folders show as the overflow
  // uid; so do those of every other user outside it, which the namespace cannot tell apart.
  const linux_ids::IdView ids = linux_ids::id_view();
  std::filesystem::path prefix = path.root_path();
  const auto check = [&]() -> Result<void> {
    struct stat st{};
    if (lstat(prefix.c_str(), &st) != 0) return std::unexpected(error_from_errno(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(moved());
    if (st.st_uid != 0 && ids.root != st.st_uid && st.st_uid != geteuid()) {
      return std::unexpected(make_error(
          ErrorKind::PermissionDenied,
          fmt::format("\"{}\" belongs to another user, who could move the folders below it", prefix.string())));
    }
    if ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0) return {};
    const auto open_to = [&](const char* who) {
      return std::unexpected(make_error(
          ErrorKind::PermissionDenied,
          fmt::format("\"{}\" can be changed by other users: {} may write into it", prefix.string(), who)));
    };
    if ((st.st_mode & 002) != 0) return open_to("everyone");
    auto writers = acl_writers(prefix);
    if (!writers) return std::unexpected(writers.error());
    const auto private_group = [&](gid_t shown) {
      const auto gid = ids.host_gid(shown);
      const auto owner = ids.host_uid(st.st_uid);
      return gid && owner && only_owner_in_group(*gid, *owner);
    };
    if (writers->named_user) return open_to("a user named in its ACL");
    if (writers->own_group && !private_group(st.st_gid)) return open_to("its group");
    for (const gid_t group : writers->named_groups) {
      if (!private_group(group)) return open_to("a group named in its ACL");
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
