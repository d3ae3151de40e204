/*
 * Computes SHA-256 as hex text for files and for bytes in memory. The path overload opens the
 * parent folder, then the file by name inside it, and passes the handle to the streaming overload,
 * which hashes in fixed-size pieces; open and read failures come back as I/O errors.
 */
#include "core/digest/sha256.hpp"

#include <cstddef>
#include <vector>

#include "common/crypto/digest.hpp"
#include "core/errors/platform_error.hpp"
#include "platform/dir.hpp"
#include "platform/file.hpp"

namespace halvenrod::core {

CoreResult<std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto dir = platform::Dir::open(path.parent_path());
  if (!dir) return std::unexpected(io_error(dir.error()));
  auto file = dir->open_file(path.filename().string(), platform::OpenOptions::read_only());
  if (!file) return std::unexpected(io_error(file.error()));
  return sha256_file_hex(std::move(*file));
}

CoreResult<std::string> sha256_file_hex(platform::File file) {
  crypto::Hasher hasher(crypto::DigestAlgorithm::Sha256);
  std::vector<std::byte> buffer(kDigestReadSize);
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return std::unexpected(io_error(n.error()));
    // Zero bytes read means end of file; a short read just goes round again.
    if (*n == 0) break;
    // Only the first *n bytes are hashed, since the rest of the buffer may hold data from the
    // previous read.
    hasher.update(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), *n));
  }
  return hasher.finish().hex();
}

std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }
std::string sha256_bytes_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace halvenrod::core
