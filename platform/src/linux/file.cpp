/*
 * Wraps one owned file descriptor, with -1 standing for none, and turns failed system calls into
 * Error values. Moving hands the descriptor on and destruction closes it, so it has a single
 * owner. Reads, writes and seek share the descriptor's file position: read_to_end starts wherever
 * the last call left off.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_flush_observer.hpp"

namespace halvenrod::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    // release leaves -1 behind, so the other object's destructor closes nothing.
    fd_ = other.release();
  }
  return *this;
}

File::~File() { close(); }

NativeHandle File::release() { return std::exchange(fd_, -1); }

void File::close() {
  if (fd_ >= 0) {
    // The descriptor is gone after close even when it reports EINTR; never retry.
    ::close(fd_);
    fd_ = -1;
  }
}

Result<std::size_t> File::read(std::span<std::byte> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    // Zero means end of file, or an empty buffer; a short count is normal and not an error.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(error_from_errno(errno));
  }
}

Result<std::string> File::read_to_end(std::optional<std::size_t> max_bytes) {
  std::string out;
  struct stat st{};
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto hint = static_cast<std::size_t>(st.st_size);
    // The size only saves reallocations. A file may grow or report 0, so the loop below reads
    // until end of file whatever fstat said.
    if (!max_bytes || hint <= *max_bytes) out.reserve(hint + 1);
  }
  char chunk[64 * 1024];
  for (;;) {
    auto n = read(std::as_writable_bytes(std::span(chunk)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // Tested before appending, so out never exceeds the limit: with a limit of 10 and 8 bytes
    // held, a chunk of 2 passes and one of 3 fails.
    if (max_bytes && out.size() + *n > *max_bytes) {
      return std::unexpected(
          make_error(ErrorKind::TooLarge, "file is larger than the allowed size"));
    }
    out.append(chunk, *n);
  }
  return out;
}

Result<void> File::write_all(std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_errno(errno));
    }
    // write may take only part of the data; the rest goes out in the next round. On an error, what
    // was already written stays in the file.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> File::write_all(std::string_view data) {
  return write_all(std::as_bytes(std::span(data.data(), data.size())));
}

#ifdef HALV_TEST_HOOKS
namespace {
std::function<void(NativeHandle)>& file_flush_observer() {
  static std::function<void(NativeHandle)> observer;
  return observer;
}
}  // namespace

void set_file_flush_observer(std::function<void(NativeHandle)> observer) {
  file_flush_observer() = std::move(observer);
}
#endif

Result<void> File::sync() {
#ifdef HALV_TEST_HOOKS
  // The observer runs before fsync, so it sees the attempt even when the flush then fails.
  if (const auto& observe = file_flush_observer()) observe(fd_);
#endif
  if (fsync(fd_) != 0) return std::unexpected(error_from_errno(errno));
  return {};
}

Result<void> File::start_writeback() {
  // Offset 0 with length 0 covers the file to its end. This starts writing dirty pages but neither
  // waits for them nor flushes metadata, so it does not replace sync.
  if (sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return std::unexpected(error_from_errno(errno));
  return {};
}

Result<std::uint64_t> File::size() {
  struct stat st{};
  if (fstat(fd_, &st) != 0) return std::unexpected(error_from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<FileStatus> File::status() {
  struct stat st{};
  if (fstat(fd_, &st) != 0) return std::unexpected(error_from_errno(errno));
  return FileStatus{static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_nlink)};
}

Result<void> File::seek(std::uint64_t offset) {
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(error_from_errno(errno));
  }
  return {};
}

Result<void> File::truncate(std::uint64_t length) {
  if (ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    return std::unexpected(error_from_errno(errno));
  }
  return {};
}

}  // namespace halvenrod::platform
