#pragma once
// Failures of the operating-system layer: a portable kind for callers that branch on it,
// the system's own error code, and the system's text for that code.

#include <expected>
#include <string>

namespace halvenrod::platform {

enum class ErrorKind {
  NotFound,          // the path or process does not exist
  AlreadyExists,     // create-new found something in the way
  Link,              // a symbolic link (reparse point) where a link is refused
  NotADirectory,     // a path component is not a folder
  PermissionDenied,  // access refused, or a private folder that is not ours alone
  WouldBlock,        // a lock held elsewhere
  TimedOut,
  InvalidArgument,   // a bad path text or argument given to this layer
  TooLarge,          // a read over the caller's size cap
  Unsupported,
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  // errno on Linux (GetLastError on Windows); 0 when the failure is this layer's own.
  int code = 0;
  // The system's text for `code` ("No such file or directory"), or this layer's own
  // English sentence when code is 0.
  std::string message;
  // For an operation that goes through several entries below a folder handle (making the
  // folders of a path), the one whose system call failed, as a path below that handle; empty
  // when the operation worked on one entry only, or failed at the handle's own folder.
  std::string entry{};

  [[nodiscard]] bool is(ErrorKind k) const { return kind == k; }
};

template <class T>
using Result = std::expected<T, Error>;

// The error for an errno value, with the system's text.
Error error_from_errno(int code);
// An error of this layer itself (code 0).
Error make_error(ErrorKind kind, std::string message);

}  // namespace halvenrod::platform
