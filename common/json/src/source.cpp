#include "common/json/source.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvenrod::json {
namespace {

class CallbackSource final : public Source {
 public:
  explicit CallbackSource(ReadFn fn) : fn_(std::move(fn)) {}
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t capacity) override {
    return fn_(buffer, capacity);
  }

 private:
  ReadFn fn_;
};

class FdSource final : public Source {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  // The reader hands over its own large buffer, so the bytes go there directly; reads are
  // capped at the usual 8 KiB file buffer.
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t capacity) override {
    constexpr std::size_t kChunk = 8 * 1024;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity < kChunk ? capacity : kChunk);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      const int err = errno;
      return std::unexpected(fmt::format("{} (os error {})", std::strerror(err), err));
    }
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Source> callback_source(ReadFn fn) { return std::make_unique<CallbackSource>(std::move(fn)); }

std::unique_ptr<Source> fd_source(int fd) { return std::make_unique<FdSource>(fd); }

}  // namespace halvenrod::json
