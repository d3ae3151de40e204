#pragma once
// An open file: RAII handle, closed on destruction, never inherited by child processes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace halvenrod::platform {

// The system's handle type for open files and folders (a descriptor on Linux).
using NativeHandle = int;

struct FileStatus {
  std::uint64_t size = 0;
  std::uint64_t links = 0;  // the names the file has, hard links included
};

class File {
 public:
  File() = default;
  explicit File(NativeHandle fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  [[nodiscard]] NativeHandle native_handle() const { return fd_; }
  NativeHandle release();
  void close();

  // Reads up to buf.size() bytes; 0 means end of file. Interrupted reads are retried.
  Result<std::size_t> read(std::span<std::byte> buf);
  // Reads to the end. With a cap, a file longer than `max_bytes` fails with TooLarge.
  Result<std::string> read_to_end(std::optional<std::size_t> max_bytes = std::nullopt);
  Result<void> write_all(std::span<const std::byte> data);
  Result<void> write_all(std::string_view data);
  // Flushes the file's data and metadata to the disk.
  Result<void> sync();
  // Starts writing the file's data out without waiting for it, so that a later sync of several
  // files waits for their writes together.
  Result<void> start_writeback();
  Result<std::uint64_t> size();
  // Size and link count from one look at the open file.
  Result<FileStatus> status();
  Result<void> seek(std::uint64_t offset);
  Result<void> truncate(std::uint64_t length);

 private:
  NativeHandle fd_ = -1;
};

}  // namespace halvenrod::platform
