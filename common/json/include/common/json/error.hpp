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

  // "path: message", or the message alone when the path is empty.
  [[nodiscard]] std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace halvenrod::json
