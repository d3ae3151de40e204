/*
 * Makes hard links, copies file contents and sets modes, by path. copy_file lets the kernel move
 * the data where it can and otherwise falls back to File's read and write_all.
 */
#include "platform/links.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/file.hpp"

namespace halvenrod::platform {

Result<void> hard_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  // With flags 0 a symbolic link as target is not followed: the new name refers to the link
  // itself.
  if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, link.c_str(), 0) != 0)
    return std::unexpected(error_from_errno(errno));
  return {};
}

Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  File in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.is_open()) return std::unexpected(error_from_errno(errno));
  struct stat st{};
  if (::fstat(in.native_handle(), &st) != 0) return std::unexpected(error_from_errno(errno));
  // The mode counts only when the file is created, and the umask still applies; an existing file
  // is emptied and keeps its mode.
  File out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777));
  if (!out.is_open()) {
    const int code = errno;
    if (code == ELOOP) return std::unexpected(make_error(ErrorKind::Link, "the copy's target is a symbolic link"));
    return std::unexpected(error_from_errno(code));
  }
  for (;;) {
    // Null offsets make the call use and advance both files' own positions, so the fallback loop
    // can carry on where this one stopped.
    const ssize_t n = ::copy_file_range(in.native_handle(), nullptr, out.native_handle(), nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return std::unexpected(error_from_errno(errno));
    break;
  }
  // Kernels or file systems without copy_file_range: a plain read/write loop.
  std::array<std::byte, 65536> buffer;
  for (;;) {
    auto n = in.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (auto ok = out.write_all(std::span<const std::byte>(buffer.data(), *n)); !ok) return ok;
  }
}

Result<void> set_mode(const std::filesystem::path& file, unsigned mode) {
  // Unlike the mode given to open, this one is not reduced by the umask.
  if (::chmod(file.c_str(), static_cast<mode_t>(mode)) != 0) return std::unexpected(error_from_errno(errno));
  return {};
}

}  // namespace halvenrod::platform
