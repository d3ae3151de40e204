#pragma once
// Reading errors of the strict JSON layer: a key path plus the reader's message.

#include <cstddef>
#include <expected>
#include <string>

namespace halvenrod::json {

struct Error {
  // Key path of the value being read ("libraries[3].name", "[0]", "" for the document).
  std::string path;
  // The reader's message. Messages about the document's content end with
  // " at line L column C"; a failure of the byte source carries the source's own text.
  std::string message;
  // Where a content error was found (the same figures as in the message); both 0 when the
  // error has no position, such as a failure of the byte source.
  std::size_t line = 0;
  std::size_t column = 0;

  // "path: message", or the message alone when the path is empty.
  [[nodiscard]] std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace halvenrod::json
