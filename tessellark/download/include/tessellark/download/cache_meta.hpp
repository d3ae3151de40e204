#pragma once
// The ".cache" sidecar of a cached download and the cache-only operations built on it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "tessellark/download/entry.hpp"
#include "tessellark/records/hex_bytes.hpp"

namespace tessellark {

struct CacheMeta {
  std::string url;
  std::uint32_t size = 0;
  HexBytes sha1{};
  std::optional<std::string> etag{};
  std::optional<std::string> last_modified{};
  friend bool operator==(const CacheMeta&, const CacheMeta&) = default;
};

// The file's path with ".cache" appended to the whole path text.
std::filesystem::path sidecar_path(const std::filesystem::path& file);

// The sidecar's exact bytes: compact JSON, five members in order, absent validators as null.
std::string serialize_cache_meta(const CacheMeta& meta);
// Object form (any order, unknown keys skipped, repeated keys refused) or an array of five.
halvenrod::json::Result<CacheMeta> deserialize_cache_meta(std::string_view bytes);

// Writes the record through an 8 KiB buffer into the (empty) sidecar and closes it.
halvenrod::platform::Result<void> write_cache_meta(halvenrod::platform::File sidecar,
                                                   const CacheMeta& meta);

// A data file proven by its sidecar: the record and the file open at offset 0.
struct CachedCopy {
  CacheMeta meta;
  halvenrod::platform::File file;
};

// None when either file is missing, the sidecar does not read, or the file's length or
// SHA-1 differ from it; an error when a file exists but cannot be opened or read.
halvenrod::platform::Result<std::optional<CachedCopy>> load_cache_meta(
    const std::filesystem::path& file, const std::filesystem::path& sidecar);

// Whether a verified cached copy may stand for this entry: it must come from the entry's
// URL and match the entry's own size and SHA-1 (online and offline alike).
enum class CachedCopyVerdict { Usable, OtherUrl, WrongSize, WrongSha1 };
CachedCopyVerdict judge_cached_copy(const Entry& entry, const CacheMeta& meta);

// The cache-only outcome of one entry; never touches the network.
EntryResult check_cached_entry(const Entry& entry);
// Every entry in turn through check_cached_entry.
DownloadBatchResult download_batch_cache_only(std::vector<Entry> entries);

}  // namespace tessellark
