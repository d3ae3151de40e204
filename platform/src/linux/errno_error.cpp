/*
 * Turns an errno number into an Error with a coarse kind, the number itself and the system's text;
 * numbers without a kind of their own become Other but keep their code.
 */
#include <cerrno>
#include <cstring>

#include "platform/error.hpp"

namespace halvenrod::platform {
namespace {

ErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT:
    case ESRCH:
      return ErrorKind::NotFound;
    case EEXIST:
    // Removing a folder that still has content, or renaming over one, can report this instead of
    // EEXIST.
    case ENOTEMPTY:
      return ErrorKind::AlreadyExists;
    case ELOOP:
      return ErrorKind::Link;
    case ENOTDIR:
      return ErrorKind::NotADirectory;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    // EAGAIN is the same number on Linux; a case for it would be a duplicate label.
    case EWOULDBLOCK:
      return ErrorKind::WouldBlock;
    case ETIMEDOUT:
      return ErrorKind::TimedOut;
    case EINVAL:
    case ENAMETOOLONG:
      return ErrorKind::InvalidArgument;
    case EFBIG:
      return ErrorKind::TooLarge;
    case ENOSYS:
    case EOPNOTSUPP:
      return ErrorKind::Unsupported;
    default:
      return ErrorKind::Other;
  }
}

}  // namespace

Error error_from_errno(int code) {
  char buf[256];
  // GNU strerror_r: returns the text, possibly a static string rather than buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return Error{.kind = kind_of(code), .code = code, .message = text};
}

}  // namespace halvenrod::platform
