#pragma once
// SHA-256 digests as 64 lower-case hex digits.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "platform/file.hpp"

namespace halvenrod::core {

// Size of each read when hashing a file: memory stays fixed whatever the file size.
inline constexpr std::size_t kDigestReadSize = 131072;

// Hashes from the file's current position to its end in 128 KiB reads; the file is
// handed over and closed in every case.
CoreResult<std::string> sha256_file_hex(platform::File file);
// Opens a file (not through a link) and hashes it whole.
CoreResult<std::string> sha256_file_hex(const std::filesystem::path& path);

std::string sha256_hex(std::string_view bytes);
std::string sha256_bytes_hex(std::string_view bytes);

// Exactly 64 lower-case hex digits: the only form in which expected digests are accepted.
bool is_sha256_hex(std::string_view text);

}  // namespace halvenrod::core
