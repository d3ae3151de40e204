#pragma once
// Byte sources the reader pulls from: a memory buffer, a file, or any stream
// (a zip entry's decompressing reader) through a callback.

#include <cstddef>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace halvenrod::json {

class Source {
 public:
  virtual ~Source() = default;
  // Fills up to `capacity` bytes; 0 means the end of the input. A failure carries the
  // stream's own message, which becomes the reading error's message unchanged.
  virtual std::expected<std::size_t, std::string> read(char* buffer, std::size_t capacity) = 0;
};

// Reads from a callback with the same contract as Source::read.
using ReadFn = std::function<std::expected<std::size_t, std::string>(char*, std::size_t)>;
std::unique_ptr<Source> callback_source(ReadFn fn);

// Reads an open file descriptor (not closed by the source) through an 8 KiB buffer.
std::unique_ptr<Source> fd_source(int fd);

}  // namespace halvenrod::json
