/*
 * Checks installed files against an expected size and SHA-1, and writes version metadata and
 * resolves paths for the install steps. A mismatch is an ordinary result (false or an empty
 * optional), while a failed system call is an error that names the path. check_files spreads
 * check_file over several threads, which share an atomic counter and a result table with one slot
 * per check. read_checked_file applies the same tests but hands back the bytes it hashed, so the
 * caller need not open the file a second time.
 */
#include "tessellark/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <numeric>
#include <thread>

#include <fmt/format.h>

#include "common/crypto/digest.hpp"
#include "platform/file.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;

namespace {
BaseInstallError check_error(platform::Error error, const std::filesystem::path& file) {
  return BaseInstallError::context_error(std::move(error), fmt::format("check file: {}", file.string()));
}
}  // namespace

// Without a SHA-1 the answer comes from stat alone and the content is not read. With one, the size
// is compared first, so a file of the wrong length is rejected before any hashing. missing_ok is
// the answer given for a path that does not exist; other failures to reach the file are errors.
BaseResult<bool> check_file(const std::filesystem::path& file, std::optional<std::uint32_t> size,
                            const std::optional<HexBytes>& sha1, bool missing_ok) {
  if (!sha1) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) {
      if (errno == ENOENT) return missing_ok;
      return std::unexpected(check_error(platform::error_from_errno(errno), file));
    }
    if (!size) return true;
    // Both sides are widened to 64 bits: a file of 4294967301 bytes must not pass for an expected
    // size of 5.
    return static_cast<std::uint64_t>(st.st_size) == static_cast<std::uint64_t>(*size);
  }
  platform::File in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.is_open()) {
    if (errno == ENOENT) return missing_ok;
    return std::unexpected(check_error(platform::error_from_errno(errno), file));
  }
  if (size) {
    auto length = in.size();
    if (!length) return std::unexpected(check_error(length.error(), file));
    if (*length != static_cast<std::uint64_t>(*size)) return false;
  }
  halvenrod::crypto::Hasher hasher(halvenrod::crypto::DigestAlgorithm::Sha1);
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    auto n = in.read(buffer);
    if (!n) return std::unexpected(check_error(n.error(), file));
    if (*n == 0) break;
    hasher.update(halvenrod::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), *n));
  }
  HexBytes actual;
  hasher.finish_into(actual.bytes);
  return actual == *sha1;
}

// An empty optional means the file is missing or does not match, and an empty string means a file
// of zero bytes that passed. Callers have to keep the two apart.
BaseResult<std::optional<std::string>> read_checked_file(const std::filesystem::path& file,
                                                         std::optional<std::uint32_t> size,
                                                         const std::optional<HexBytes>& sha1) {
  platform::File in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.is_open()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(check_error(platform::error_from_errno(errno), file));
  }
  auto length = in.size();
  if (!length) return std::unexpected(check_error(length.error(), file));
  if (size && *length != static_cast<std::uint64_t>(*size)) return std::optional<std::string>();
  std::string bytes(static_cast<std::size_t>(*length), '\0');
  std::size_t filled = 0;
  for (;;) {
    // Read to the end: a file that grew since its size was taken fails the size check below.
    if (filled == bytes.size()) bytes.resize(bytes.size() + 64 * 1024);
    auto n = in.read(std::as_writable_bytes(std::span(bytes.data() + filled, bytes.size() - filled)));
    if (!n) return std::unexpected(check_error(n.error(), file));
    if (*n == 0) break;
    filled += *n;
  }
  // Cuts off the unused tail. A file of 100 bytes fills the buffer, which then grows to 65636 so
  // that the next read has room and can report the end with 0; this brings it back to 100.
  bytes.resize(filled);
  if (size && bytes.size() != static_cast<std::uint64_t>(*size)) return std::optional<std::string>();
  if (sha1) {
    HexBytes actual;
    halvenrod::crypto::Hasher hasher(halvenrod::crypto::DigestAlgorithm::Sha1);
    hasher.update(halvenrod::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    hasher.finish_into(actual.bytes);
    if (actual != *sha1) return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(bytes));
}

// Answers come back in the order of checks, whatever order the threads finish in. A missing file
// counts as invalid here, not as an error.
BaseResult<std::vector<bool>> check_files(std::span<const FileCheck> checks) {
  std::vector<std::optional<BaseResult<bool>>> results(checks.size());
  // Largest first: a big file started last would leave one core hashing after the rest are done.
  std::vector<std::size_t> order(checks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return checks[a].size.value_or(0) > checks[b].size.value_or(0);
  });
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment hands each position to one thread, so every result slot has a single
    // writer and needs no lock. The slots are whole objects; a vector<bool> packs its bits
    // together and could not be written this way.
    for (std::size_t k = next++; k < order.size(); k = next++) {
      const FileCheck& check = checks[order[k]];
      results[order[k]] = check_file(check.file, check.size, check.sha1, false);
    }
  };
  // A few files per thread at least: starting a thread costs more than checking a small file.
  constexpr std::size_t kFilesPerThread = 16;
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  // The calling thread works too, hence the minus one. With 40 checks on 8 cores, 40 / 16 + 1 = 3
  // threads are wanted, so 2 helpers start; with 15 checks none do.
  const std::size_t helpers = std::min(cores, checks.size() / kFilesPerThread + 1) - 1;
  {
    // The inner scope matters: leaving it destroys the jthreads, which joins them, and only then
    // are the results complete to read.
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    work();
  }
  std::vector<bool> valid(checks.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    // With several failures the one earliest in checks is reported, not the first to happen.
    if (!*results[i]) return std::unexpected(std::move(results[i]->error()));
    valid[i] = **results[i];
  }
  return valid;
}

BaseResult<void> write_version_metadata(const std::filesystem::path& file, const VersionMetadata& metadata) {
  const std::filesystem::path folder = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(BaseInstallError::context_error(platform::error_from_errno(ec.value()), folder.string()));
  // Turned into text before the open below, which truncates: metadata that cannot be written out
  // leaves an existing file as it was.
  auto text = version_metadata_to_string(metadata);
  if (!text) return std::unexpected(BaseInstallError::context_error(std::move(text.error()), file.string()));
  platform::File out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.is_open()) return std::unexpected(BaseInstallError::context_error(platform::error_from_errno(errno), file.string()));
  if (auto ok = out.write_all(*text); !ok) return std::unexpected(BaseInstallError::context_error(ok.error(), file.string()));
  return {};
}

// The path must exist, since canonical follows its links on disk. The result is absolute.
BaseResult<std::filesystem::path> java_compatible_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec)
    return std::unexpected(BaseInstallError::context_error(platform::error_from_errno(ec.value()),
                                                           fmt::format("canonicalize: {}", path.string())));
  return canonical;
}

}  // namespace tessellark
