/*
 * Works on files and folders by paths relative to an open folder handle, so a folder renamed
 * meanwhile does not send an operation elsewhere. An operation on one entry first walks to its
 * parent, then applies a system call to the parent's descriptor and the last name, treating a link
 * there as itself or refusing it. Whole folders are opened in one step if possible, otherwise part
 * by part. The system calls start from fd_, which the object owns; path_ is carried along to tell
 * callers where the folder was opened. The functions for absolute paths at the end open the root
 * and continue from there.
 */
#include "platform/dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "platform/crash_point.hpp"
#include "platform/folder_flush_observer.hpp"
#include "walk.hpp"

namespace halvenrod::platform {
namespace {

// FIFOs, sockets and devices all become Other.
EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

// The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2'000'000'005.
EntryInfo info_of(const struct stat& st) {
  return EntryInfo{.kind = kind_of_mode(st.st_mode),
                   .size = static_cast<std::uint64_t>(st.st_size),
                   .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                               st.st_mtim.tv_nsec};
}

// Append implies writing, so read with append gives O_RDWR and O_APPEND, and with nothing chosen
// the file is opened for reading. create_new wins over create: O_EXCL makes an existing name, even
// a dangling link, an error. O_NOFOLLOW refuses a link in the last component only; the parents are
// the walk's concern.
int open_flags(const OpenOptions& o) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  if (o.read && (o.write || o.append)) {
    flags |= O_RDWR;
  } else if (o.write || o.append) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (o.append) flags |= O_APPEND;
  if (o.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (o.create) {
    flags |= O_CREAT;
  }
  if (o.truncate) flags |= O_TRUNC;
  return flags;
}

// Gives a walk a descriptor of its own to replace and release, leaving the folder's own one open.
// The copy shares its read position with the original, which matters to list().
Result<File> dup_dir(int fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(error_from_errno(errno));
  return File(copy);
}

// Joins the non-empty components of an absolute path into a "/"-separated relative text.
Result<std::string> relative_from_root(const std::filesystem::path& absolute) {
  if (!absolute.is_absolute()) {
    return std::unexpected(make_error(ErrorKind::InvalidArgument,
                                      fmt::format("path \"{}\" is not absolute", absolute.string())));
  }
  // "/srv//data/" gives "srv/data", and "/" gives an empty text, which create_and_open_dirs takes
  // as the starting folder itself.
  std::string rel;
  for (const auto& part : absolute.relative_path()) {
    const std::string p = part.string();
    if (p.empty()) continue;  // a trailing separator
    if (!rel.empty()) rel += '/';
    rel += p;
  }
  return rel;
}

}  // namespace

// The old descriptor is closed first, so without the self check a self-move would keep the number
// of a closed descriptor. The source is left at -1, which the destructor skips.
Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

// Only a link in the last component is refused here; links above it are followed.
// check_no_link_ancestors looks at those.
Result<Dir> Dir::open(const std::filesystem::path& given) {
  // A trailing separator would make the system follow a link in the last component.
  std::string text = given.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::filesystem::path absolute(text);
  const int fd = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved because lstat below may overwrite errno. A plain file gives ENOTDIR just as a link
    // can, so lstat decides which error is reported.
    const int code = errno;
    struct stat st{};
    if ((code == ELOOP || code == ENOTDIR) && lstat(absolute.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      return std::unexpected(make_error(
          ErrorKind::Link, fmt::format("\"{}\" is a symbolic link", absolute.string())));
    }
    return std::unexpected(error_from_errno(code));
  }
  return Dir(fd, absolute);
}

// An empty path gives a second handle to this same folder. If the one-step open gives nothing, for
// whatever reason, the walk below starts afresh and its error is the one reported.
Result<Dir> Dir::open_dir(std::string_view rel) const {
  auto parts = linux_fs::split_relative(rel);
  if (!parts) return std::unexpected(parts.error());
  if (!parts->empty()) {
    if (auto opened = linux_fs::try_open_dir_beneath(fd_, std::string(rel))) {
      return Dir(opened->release(), path_ / std::string(rel));
    }
  }
  auto current = dup_dir(fd_);
  if (!current) return std::unexpected(current.error());
  for (const auto part : *parts) {
    auto next = linux_fs::open_child_dir(current->native_handle(), part);
    if (!next) return std::unexpected(next.error());
    current = std::move(next);
  }
  return Dir(current->release(), rel.empty() ? path_ : path_ / std::string(rel));
}

// Makes one folder and fails if the name is taken. The umask applies to the mode and the parent is
// not flushed, unlike in create_and_open_dirs.
Result<void> Dir::create_dir(std::string_view rel, unsigned mode) const {
  auto parent = linux_fs::walk_to_parent(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  if (mkdirat(parent->fd, parent->name.c_str(), mode) != 0) {
    return std::unexpected(linux_fs::classify(parent->fd, parent->name, errno));
  }
  return {};
}

Result<void> Dir::create_dirs(std::string_view rel, unsigned mode) const {
  auto last = create_and_open_dirs(rel, mode);
  if (!last) return std::unexpected(last.error());
  return {};
}

// For "a/b/c" with only "a" there, "b" is made and "a" flushed, then "c" is made and "b" flushed.
// Folders that already exist keep their mode and cost no flush. A failure halfway leaves the
// folders made so far in place.
Result<Dir> Dir::create_and_open_dirs(std::string_view rel, unsigned mode) const {
  auto parts = linux_fs::split_relative(rel);
  if (!parts) return std::unexpected(parts.error());
  // Usually the whole chain is there already.
  if (!parts->empty()) {
    if (auto opened = linux_fs::try_open_dir_beneath(fd_, std::string(rel))) {
      return Dir(opened->release(), path_ / std::string(rel));
    }
  }
  auto current = dup_dir(fd_);
  if (!current) return std::unexpected(current.error());
  // A failure says which folder of the path it met: the one being made or opened, or the
  // parent flushed to keep the new one's name.
  const auto at = [](Error e, std::string entry) {
    e.entry = std::move(entry);
    return std::unexpected(std::move(e));
  };
  std::string walked;
  for (const auto part : *parts) {
    const std::string name(part);
    // Kept for a failed flush: while making "a/b" it names "a", and for the first part it is
    // empty, meaning the starting folder.
    const std::string parent = walked;
    walked += walked.empty() ? name : "/" + name;
    bool created = true;
    if (mkdirat(current->native_handle(), name.c_str(), mode) != 0) {
      // An existing name is no failure, even if another program made it a moment ago; whether it
      // is a folder shows when it is opened.
      if (errno != EEXIST) return at(error_from_errno(errno), walked);
      created = false;
    }
    // Opening without following links refuses a link that was already there.
    auto next = linux_fs::open_child_dir(current->native_handle(), part);
    if (!next) return at(std::move(next.error()), walked);
    if (created) {
      // The umask may have taken bits away; and without flushing the parent a power cut
      // can lose the new folder together with what was written in it.
      if (fchmod(next->native_handle(), static_cast<mode_t>(mode)) != 0) return at(error_from_errno(errno), walked);
      crash_point("after-making-folder");
      if (fsync(current->native_handle()) != 0) return at(error_from_errno(errno), parent);
    }
    current = std::move(next);
  }
  return Dir(current->release(), rel.empty() ? path_ : path_ / std::string(rel));
}

// An empty path asks about this folder through its handle. Otherwise a link in the last component
// is described as a link, not as its target.
Result<EntryInfo> Dir::stat(std::string_view rel) const {
  struct stat st{};
  if (rel.empty()) {
    if (fstat(fd_, &st) != 0) return std::unexpected(error_from_errno(errno));
    return info_of(st);
  }
  auto parent = linux_fs::walk_to_parent(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  if (fstatat(parent->fd, parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  return info_of(st);
}

// Only NotFound becomes an empty value. Other errors are passed on, so that an entry which could
// not be looked at is not taken for a missing one.
Result<std::optional<EntryInfo>> Dir::stat_if_exists(std::string_view rel) const {
  auto info = stat(rel);
  if (info) return std::optional<EntryInfo>(*info);
  if (info.error().kind == ErrorKind::NotFound) return std::optional<EntryInfo>();
  return std::unexpected(info.error());
}

// Entries come in the order the file system gives them, unsorted and without "." and "..".
Result<std::vector<DirEntry>> Dir::list(std::string_view rel) const {
  auto sub = open_dir(rel);
  if (!sub) return std::unexpected(sub.error());
  DIR* stream = fdopendir(sub->fd_);
  if (stream == nullptr) return std::unexpected(error_from_errno(errno));
  sub->fd_ = -1;  // owned by the stream now
  // The folder itself is listed through a copy of our handle, which shares its read position
  // with every earlier listing: start from the first entry.
  rewinddir(stream);
  std::vector<DirEntry> entries;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // must be zero before each call. The fstatat in the loop can set it, hence the second reset.
  errno = 0;
  while (const dirent* e = readdir(stream)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::Other;
    switch (e->d_type) {
      case DT_REG: kind = EntryKind::File; break;
      case DT_DIR: kind = EntryKind::Directory; break;
      case DT_LNK: kind = EntryKind::Symlink; break;
      // Some file systems do not give the type while listing, so the entry is asked for it. If
      // that fails, for example because it has just been removed, it is listed as Other.
      case DT_UNKNOWN: {
        struct stat st{};
        if (fstatat(dirfd(stream), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          kind = kind_of_mode(st.st_mode);
        }
        break;
      }
      default: break;
    }
    entries.push_back(DirEntry{.name = std::string(name), .kind = kind});
    errno = 0;
  }
  // Taken before closedir, which may change errno.
  const int code = errno;
  closedir(stream);
  if (code != 0) return std::unexpected(error_from_errno(code));
  return entries;
}

// The checks are made on the opened descriptor and not on the name, so the file checked is the
// file returned even if the name is replaced meanwhile.
Result<File> Dir::open_file(std::string_view rel, const OpenOptions& options) const {
  auto parent = linux_fs::walk_to_parent(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  // Non-blocking open so that a FIFO planted at the path cannot hang us; only regular
  // files are accepted below.
  const int fd = openat(parent->fd, parent->name.c_str(), open_flags(options) | O_NONBLOCK,
                        static_cast<mode_t>(options.mode));
  if (fd < 0) return std::unexpected(linux_fs::classify(parent->fd, parent->name, errno));
  File file(fd);
  // The umask may have cut the mode at creation: 0666 under umask 022 gives 0644, and this
  // restores 0666. It is limited to create_new, where the file is surely ours and no existing
  // file's mode is changed.
  if (options.create_new && options.exact_mode && fchmod(fd, static_cast<mode_t>(options.mode)) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  struct stat st{};
  if (fstat(fd, &st) != 0) return std::unexpected(error_from_errno(errno));
  // A folder can be opened read-only like a file, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(error_from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(make_error(ErrorKind::InvalidArgument,
                                      fmt::format("\"{}\" is not a regular file", rel)));
  }
  // O_NONBLOCK was only for the open. The other flags are read first and written back, so that
  // append mode survives.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  return file;
}

Result<std::string> Dir::read_file(std::string_view rel,
                                   std::optional<std::size_t> max_bytes) const {
  auto file = open_file(rel, OpenOptions::read_only());
  if (!file) return std::unexpected(file.error());
  return file->read_to_end(max_bytes);
}

// An existing file at the target is replaced in one step, so others see either the old or the new
// one. Both folders must be on the same file system, and neither is flushed: for the new name to
// survive a power cut, sync() has to follow on the folders concerned.
Result<void> Dir::rename(std::string_view from, const Dir& to_dir, std::string_view to) const {
  auto src = linux_fs::walk_to_parent(fd_, from);
  if (!src) return std::unexpected(src.error());
  auto dst = linux_fs::walk_to_parent(to_dir.fd_, to);
  if (!dst) return std::unexpected(dst.error());
  if (renameat(src->fd, src->name.c_str(), dst->fd, dst->name.c_str()) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  return {};
}

// As rename, but an existing target makes it fail, with no gap between check and move in which
// another program could create one.
Result<void> Dir::rename_no_replace(std::string_view from, const Dir& to_dir, std::string_view to) const {
  auto src = linux_fs::walk_to_parent(fd_, from);
  if (!src) return std::unexpected(src.error());
  auto dst = linux_fs::walk_to_parent(to_dir.fd_, to);
  if (!dst) return std::unexpected(dst.error());
  if (renameat2(src->fd, src->name.c_str(), dst->fd, dst->name.c_str(), RENAME_NOREPLACE) != 0) {
    const int code = errno;
    // A file system that does not know the flag answers EINVAL; it is reported as not supported,
    // so that a caller can tell it from a taken name and choose another way.
    if (code == EINVAL) return std::unexpected(error_from_errno(EOPNOTSUPP));
    return std::unexpected(error_from_errno(code));
  }
  return {};
}

// Both names are relative to this folder. An existing new_name is an error and is never replaced.
Result<void> Dir::hard_link(std::string_view existing, std::string_view new_name) const {
  auto src = linux_fs::walk_to_parent(fd_, existing);
  if (!src) return std::unexpected(src.error());
  auto dst = linux_fs::walk_to_parent(fd_, new_name);
  if (!dst) return std::unexpected(dst.error());
  // No AT_SYMLINK_FOLLOW: a link at `existing` is linked as itself, never its target.
  if (linkat(src->fd, src->name.c_str(), dst->fd, dst->name.c_str(), 0) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  return {};
}

// Flag 0 makes the call refuse a folder. A link is removed itself and its target stays; so does
// the content of a file with further hard links or open handles.
Result<void> Dir::remove_file(std::string_view rel) const {
  auto parent = linux_fs::walk_to_parent(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  if (unlinkat(parent->fd, parent->name.c_str(), 0) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  return {};
}

// Only an empty folder can be removed, so the caller must clear it first.
Result<void> Dir::remove_dir(std::string_view rel) const {
  auto parent = linux_fs::walk_to_parent(fd_, rel);
  if (!parent) return std::unexpected(parent.error());
  if (unlinkat(parent->fd, parent->name.c_str(), AT_REMOVEDIR) != 0) {
    return std::unexpected(linux_fs::classify(parent->fd, parent->name, errno));
  }
  return {};
}

#ifdef HALV_TEST_HOOKS
namespace {
// Built at first use. It is read and set without a lock, so a test should set it while no other
// thread flushes folders.
std::function<void(NativeHandle)>& folder_flush_observer() {
  static std::function<void(NativeHandle)> observer;
  return observer;
}
}  // namespace

void set_folder_flush_observer(std::function<void(NativeHandle)> observer) {
  folder_flush_observer() = std::move(observer);
}
#endif

// Flushes the folder's list of names, which makes creations, renames and removals in it last; the
// content of its files needs its own flush. The observer is called before the flush, so it sees
// failing ones too.
Result<void> Dir::sync() const {
#ifdef HALV_TEST_HOOKS
  if (const auto& observe = folder_flush_observer()) observe(fd_);
#endif
  if (fsync(fd_) != 0) return std::unexpected(error_from_errno(errno));
  return {};
}

// Looks at the path itself and then at each folder above it up to the root; "/a/b" is checked as
// "/a/b", "/a" and "/". Parts that do not exist yet are passed over, so a path still to be created
// can be checked. The answer holds for the moment of the look only.
Result<void> check_no_link_ancestors(const std::filesystem::path& absolute) {
  std::filesystem::path current = absolute;
  // With a trailing separator lstat would follow a link in the last component, so "/a/b/" becomes
  // "/a/b"; the root alone is kept as it is.
  if (!current.has_filename() && current.has_relative_path()) current = current.parent_path();
  for (;;) {
    struct stat st{};
    if (lstat(current.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        return std::unexpected(make_error(
            ErrorKind::Link, fmt::format("\"{}\" is a symbolic link", current.string())));
      }
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return std::unexpected(error_from_errno(errno));
    }
    auto parent = current.parent_path();
    // The root is its own parent, which ends the climb.
    if (parent.empty() || parent == current) return {};
    current = std::move(parent);
  }
}

Result<void> create_dir_all(const std::filesystem::path& absolute, unsigned mode) {
  auto dir = open_dir_all(absolute, mode);
  if (!dir) return std::unexpected(dir.error());
  return {};
}

// Walking down from the root means that a link anywhere on the path is refused, not just one at
// its end. If making "srv" fails for "/srv/data", the error's entry becomes "/srv".
Result<Dir> open_dir_all(const std::filesystem::path& absolute, unsigned mode) {
  auto rel = relative_from_root(absolute);
  if (!rel) return std::unexpected(rel.error());
  auto root = Dir::open(absolute.root_path());
  if (!root) return std::unexpected(root.error());
  auto dir = root->create_and_open_dirs(*rel, mode);
  // The folder at fault is named by its whole path, as the caller named the one to open.
  if (!dir && !dir.error().entry.empty()) dir.error().entry = (absolute.root_path() / dir.error().entry).string();
  return dir;
}

}  // namespace halvenrod::platform
