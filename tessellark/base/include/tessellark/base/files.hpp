#pragma once
// The one check of a file on disk against an expected size and SHA-1 (also with its bytes kept for
// a parse), the version document
// writer, and paths in the form that Java accepts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessellark/base/error.hpp"
#include "tessellark/records/hex_bytes.hpp"
#include "tessellark/records/version_metadata.hpp"

namespace tessellark {

// True when the file may be kept; `missing_ok` when it does not exist. Without a SHA-1 only
// the length is looked at; with one, a wrong length is refused before any content is read.
BaseResult<bool> check_file(const std::filesystem::path& file, std::optional<std::uint32_t> size,
                            const std::optional<HexBytes>& sha1, bool missing_ok);

// The bytes of a file that check_file would keep (a missing one is not), read once for both
// the check and the caller's parse: nullopt when it is missing or may not be kept.
BaseResult<std::optional<std::string>> read_checked_file(const std::filesystem::path& file,
                                                         std::optional<std::uint32_t> size,
                                                         const std::optional<HexBytes>& sha1);

struct FileCheck {
  std::filesystem::path file;
  std::optional<std::uint32_t> size;
  std::optional<HexBytes> sha1;
};

// check_file (a missing file is not kept) for each, spread over every core: a game's
// runtime is over a gigabyte, and hashing it on one thread would hold up every start.
// On failure, the error of the first failing file in list order.
BaseResult<std::vector<bool>> check_files(std::span<const FileCheck> checks);

// Writes the document as compact JSON in place, creating its folder.
BaseResult<void> write_version_metadata(const std::filesystem::path& file, const VersionMetadata& metadata);

// The absolute, link-free form of an existing path. Java takes any UTF-8 path on this
// system, so no short form is needed.
BaseResult<std::filesystem::path> java_compatible_path(const std::filesystem::path& path);

}  // namespace tessellark
