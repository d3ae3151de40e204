/*
 * Resolves a relative path to its parent folder's descriptor and a final name, following no
 * symbolic link on the way. walk_to_parent checks the path with split_relative, tries a single
 * openat2 through try_open_dir_beneath, and otherwise goes down folder by folder with
 * open_child_dir. Failures in that second walk pass through classify, which tells a link from
 * other errors.
 */
#include "walk.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

namespace halvenrod::platform::linux_fs {

Result<std::vector<std::string_view>> split_relative(std::string_view rel) {
  // The parts are views into rel, so its text must outlive them. "a/b" gives "a" and "b"; "a//b"
  // and "a/" are refused for an empty part.
  std::vector<std::string_view> parts;
  if (rel.empty()) return parts;
  if (rel.front() == '/') {
    return std::unexpected(make_error(ErrorKind::InvalidArgument,
                                      fmt::format("path \"{}\" is not relative", rel)));
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view part =
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A NUL would cut the name short once it is passed as a C string.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      return std::unexpected(make_error(
          ErrorKind::InvalidArgument, fmt::format("path \"{}\" has an invalid component", rel)));
    }
    parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

Error classify(int parent, std::string_view name, int code) {
  if (code == ELOOP || code == ENOTDIR || code == EMLINK) {
    struct stat st{};
    const std::string n(name);
    // A plain file in a folder's place also gives ENOTDIR, so the entry itself is examined;
    // without a confirmed link the original code is reported.
    if (fstatat(parent, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return make_error(ErrorKind::Link, fmt::format("\"{}\" is a symbolic link", name));
    }
  }
  return error_from_errno(code);
}

Result<File> open_child_dir(int parent, std::string_view name) {
  const std::string n(name);
  const int fd = openat(parent, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(classify(parent, name, errno));
  return File(fd);
}

std::optional<File> try_open_dir_beneath(int base, const std::string& rel, int* error) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, base, rel.c_str(), &how, sizeof how);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return std::nullopt;
  }
  return File(static_cast<int>(fd));
}

Result<Parent> walk_to_parent(int base, std::string_view rel) {
  auto parts = split_relative(rel);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) {
    return std::unexpected(make_error(ErrorKind::InvalidArgument, "empty path"));
  }
  Parent out;
  out.fd = base;
  if (parts->size() > 1) {
    int error = 0;
    // For "a/b/c" this opens "a/b" and leaves "c" as the name, which is neither opened nor checked
    // here.
    if (auto parent = try_open_dir_beneath(base, std::string(rel.substr(0, rel.rfind('/'))), &error)) {
      out.owned = std::move(*parent);
      out.fd = out.owned.native_handle();
      out.name = std::string(parts->back());
      return out;
    }
    // A link on the way fails as ELOOP, never ENOENT: a missing folder needs no second walk.
    if (error == ENOENT) return std::unexpected(error_from_errno(ENOENT));
  }
  // The same path now opens "a", then "b" inside it. A one-component path skips the loop and keeps
  // the borrowed base, which must stay open while the result is used.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    auto next = open_child_dir(out.fd, (*parts)[i]);
    if (!next) return std::unexpected(next.error());
    // The child is opened before owned is replaced, because out.fd may be owned's descriptor.
    out.owned = std::move(*next);
    out.fd = out.owned.native_handle();
  }
  out.name = std::string(parts->back());
  return out;
}

}  // namespace halvenrod::platform::linux_fs
