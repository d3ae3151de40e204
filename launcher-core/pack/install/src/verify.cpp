/*
 * Checks whether a file in the instance is the one the pack describes, by size first and SHA-256
 * second. open_for_check turns a path into an open file or an empty answer, hash_matches reads it
 * to the end, and check_copy joins the two. The other checks build on that result, and file system
 * errors stay apart from a plain mismatch.
 */
#include "core/install/verify.hpp"

#include <thread>
#include <utility>

#include "common/crypto/digest.hpp"
#include "core/errors/platform_error.hpp"
#include "core/paths/relative_path.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

constexpr std::size_t kHashReadSize = 131072;

CoreResult<bool> hash_matches(platform::File file, const std::string& expected, std::string_view path) {
  crypto::Hasher hasher(crypto::DigestAlgorithm::Sha256);
  std::vector<std::byte> buffer(kHashReadSize);
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return std::unexpected(io_error(got.error()).at(path));
    if (*got == 0) break;
    // Just the first *got bytes are new; after a short read the rest of the buffer still holds the
    // previous block.
    hasher.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got));
  }
  return hasher.finish().hex() == expected;
}

struct OpenedCopy {
  platform::File file;
  // Set when the file has more than one hard link, so writing into it would change another name's
  // content too.
  bool shared = false;
};

// Path rules, link-free resolution, open, type and size; the file when it is worth hashing.
CoreResult<std::optional<OpenedCopy>> open_for_check(InstanceLock& lock, const PackFile& file,
                                                     std::string_view path) {
  auto valid = validate_relative_path(path);
  if (!valid) return std::unexpected(std::move(valid.error()));
  auto info = inspect_in_folder(lock.folder(), *valid);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!*info || (*info)->kind != platform::EntryKind::File) return std::optional<OpenedCopy>();
  auto opened = lock.folder().dir().open_file(*valid, platform::OpenOptions::read_only());
  if (!opened) {
    const auto& e = opened.error();
    // The file can vanish between the inspection and the open, which counts as absent, not as an
    // error.
    if (e.is(platform::ErrorKind::NotFound)) return std::optional<OpenedCopy>();
    return std::unexpected(instance_file_error(e).at(*valid));
  }
  // Size and link count come from the opened file, so they describe the very file that is hashed.
  auto status = opened->status();
  if (!status) return std::unexpected(io_error(status.error()).at(*valid));
  // The size decides alone: a file of another size is never read.
  if (status->size != file.size) return std::optional<OpenedCopy>();
  return std::optional<OpenedCopy>(OpenedCopy{std::move(*opened), status->links > 1});
}

}  // namespace

// Named by content, so pack files with equal bytes share one cached copy.
std::string cache_path(const PackFile& file) { return ".halvenrod/cache/" + file.sha256; }

CoreResult<bool> verify_pack_file(InstanceLock& lock, const PackFile& file, std::string_view path) {
  auto checked = check_copy(lock, file, path);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return checked->matches;
}

CoreResult<CopyCheck> check_copy(InstanceLock& lock, const PackFile& file, std::string_view path) {
  auto opened = open_for_check(lock, file, path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (!*opened) return CopyCheck{};
  const bool shared = (*opened)->shared;
  auto matches = hash_matches(std::move((*opened)->file), file.sha256, path);
  if (!matches) return std::unexpected(std::move(matches.error()));
  return CopyCheck{*matches, shared};
}

PendingCheck verify_file_async(InstanceLock& lock, const PackFile& file, std::string path) {
  try {
    return std::async(std::launch::async,
                      [&lock, &file, path = std::move(path)] { return verify_pack_file(lock, file, path); });
  } catch (const std::system_error&) {
    // No thread to be had: the broken future answers as an interrupted check.
    return PendingCheck();
  }
}

CoreResult<bool> is_file_current(InstanceLock& lock, const PackFile& file) {
  auto check = verify_file_async(lock, file, file.path);
  auto ok = await_check(check);
  // A seed file that differs still counts as current if it exists, so a player's edited settings
  // are not replaced.
  if (!ok || *ok || file.policy != FilePolicy::Seed) return ok;
  return managed_path_exists(lock, file.path);
}

std::size_t verify_parallelism() {
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 4 : cores;
}

}  // namespace halvenrod::core
