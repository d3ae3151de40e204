/*
 * Decides whether a file already on disk can stand in for a download. load_cache_meta reads the
 * sidecar and checks the file's length and SHA-1 against it, then judge_cached_copy compares that
 * record with what the entry asks for. check_cached_entry joins the two steps without any network,
 * and the batch form repeats it per entry. A missing or mismatched copy is an empty optional,
 * while a file that exists but cannot be opened is an error.
 */
#include "tessellark/download/cache_meta.hpp"

#include <array>
#include <cstddef>

#include "common/crypto/digest.hpp"
#include "common/json/fields.hpp"
#include "folders.hpp"

namespace tessellark {

namespace json = halvenrod::json;
namespace platform = halvenrod::platform;

namespace {

// A sidecar holds a URL, two validators and two numbers; anything far larger is not one,
// and is not read into memory.
constexpr std::size_t kMaxSidecarBytes = 64 * 1024;

// One table serves both writing and reading. Renaming a required key would make sidecars already
// on disk fail to parse, and load_cache_meta would then treat them as no cache.
constexpr auto kCacheMetaTable = json::table<CacheMeta>(
    "CacheMeta", {},
    json::field<&CacheMeta::url>("url"),
    json::field<&CacheMeta::size>("size"),
    json::field<&CacheMeta::sha1, json::Via<deserialize_hex_bytes, serialize_hex_bytes>>("sha1"),
    json::field<&CacheMeta::etag>("etag", json::Presence::Optional),
    json::field<&CacheMeta::last_modified>("last_modified", json::Presence::Optional));

// Opens `path` for reading below its folder; none when it or a folder on the way is missing.
platform::Result<std::optional<platform::File>> open_existing(const std::filesystem::path& path) {
  auto dir = open_parent_dir(path, false);
  if (!dir) {
    // Only "not found" turns into none. Another failure, such as denied access, is passed on so
    // that it is not mistaken for an empty cache.
    if (is_not_found(dir.error())) return std::optional<platform::File>();
    return std::unexpected(dir.error());
  }
  auto file = (*dir)->open_file(path.filename().string(), platform::OpenOptions::read_only());
  if (!file) {
    if (is_not_found(file.error())) return std::optional<platform::File>();
    return std::unexpected(file.error());
  }
  return std::optional<platform::File>(std::move(*file));
}

}  // namespace

// The suffix is appended, not swapped for the extension: "a/b.zip" gives "a/b.zip.cache". The
// fetch builds the same name itself when it commits a file, so the two must stay in step.
std::filesystem::path sidecar_path(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  p += ".cache";
  return p;
}

std::string serialize_cache_meta(const CacheMeta& meta) { return json::write_document(kCacheMetaTable, meta); }

json::Result<CacheMeta> deserialize_cache_meta(std::string_view bytes) {
  return json::read_document(bytes, kCacheMetaTable);
}

// Takes over the file and closes it whether or not the write worked. After a failure a partial
// sidecar may remain, and removing it is up to the caller.
platform::Result<void> write_cache_meta(platform::File sidecar, const CacheMeta& meta) {
  // The record is far below 8 KiB: the serialised text is the write buffer, sent in one go.
  const std::string bytes = serialize_cache_meta(meta);
  auto written = sidecar.write_all(bytes);
  sidecar.close();
  return written;
}

platform::Result<std::optional<CachedCopy>> load_cache_meta(const std::filesystem::path& file,
                                                            const std::filesystem::path& sidecar) {
  using None = std::optional<CachedCopy>;
  auto side = open_existing(sidecar);
  if (!side) return std::unexpected(side.error());
  if (!*side) return None();
  auto text = (*side)->read_to_end(kMaxSidecarBytes);
  (*side)->close();
  if (!text) return None();  // an unreadable sidecar is no cache, not a failure
  auto meta = deserialize_cache_meta(*text);
  if (!meta) return None();

  auto data = open_existing(file);
  if (!data) return std::unexpected(data.error());
  if (!*data) return None();
  // Length, hash and the returned handle all come from this one open file. If another download
  // renames a new file over the path meanwhile, the caller still gets the bytes that were checked.
  platform::File f = std::move(**data);
  auto size = f.size();
  if (!size) return std::unexpected(size.error());
  // A wrong length is rejected without reading the file.
  if (*size != static_cast<std::uint64_t>(meta->size)) return None();

  // The content is hashed again on every load, so a file changed without a change of length is
  // still refused.
  halvenrod::crypto::Hasher hasher(halvenrod::crypto::DigestAlgorithm::Sha1);
  std::array<std::byte, 64 * 1024> buffer;
  for (;;) {
    auto n = f.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    hasher.update(halvenrod::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), *n));
  }
  HexBytes digest;
  hasher.finish_into(digest.bytes);
  if (digest != meta->sha1) return None();
  // Hashing left the position at the end; a caller that keeps the handle expects to read from the
  // start.
  if (auto rewound = f.seek(0); !rewound) return std::unexpected(rewound.error());
  return None(CachedCopy{std::move(*meta), std::move(f)});
}

// The first mismatch wins, and an expectation the entry does not set is skipped. With the same
// URL, an expected size of 10 and a recorded 12, the verdict is WrongSize and the SHA-1 is not
// looked at.
CachedCopyVerdict judge_cached_copy(const Entry& entry, const CacheMeta& meta) {
  if (meta.url != entry.core.url) return CachedCopyVerdict::OtherUrl;
  if (entry.expected_size && *entry.expected_size != meta.size) return CachedCopyVerdict::WrongSize;
  if (entry.expected_sha1 && *entry.expected_sha1 != meta.sha1) return CachedCopyVerdict::WrongSha1;
  return CachedCopyVerdict::Usable;
}

EntryResult check_cached_entry(const Entry& entry) {
  auto fail = [&](EntryErrorKind kind) -> EntryResult {
    return std::unexpected(EntryError{entry.core, std::move(kind)});
  };
  // An entry that does not use the cache fails here before the disk is touched, even if its target
  // file exists.
  if (!entry.use_cache) return fail(EntryErrorKind::cache_unavailable());
  auto copy = load_cache_meta(entry.core.file, sidecar_path(entry.core.file));
  if (!copy) return fail(EntryErrorKind::from(copy.error()));
  if (!*copy) return fail(EntryErrorKind::cache_unavailable());
  CachedCopy& c = **copy;
  switch (judge_cached_copy(entry, c.meta)) {
    case CachedCopyVerdict::OtherUrl: return fail(EntryErrorKind::cache_unavailable());
    case CachedCopyVerdict::WrongSize: return fail(EntryErrorKind::invalid_size());
    case CachedCopyVerdict::WrongSha1: return fail(EntryErrorKind::invalid_sha1());
    case CachedCopyVerdict::Usable: break;
  }
  EntrySuccessInner inner;
  inner.size = c.meta.size;
  inner.sha1 = c.meta.sha1;
  if (entry.keep_open) inner.handle = std::move(c.file);
  return EntrySuccess{entry.core, std::move(inner)};
}

// Results keep the order of the entries, and one failure does not stop the rest. If the second of
// three entries has no copy, results holds three items and failed holds the index 1.
DownloadBatchResult download_batch_cache_only(std::vector<Entry> entries) {
  DownloadBatchResult result;
  result.results.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EntryResult r = check_cached_entry(entries[i]);
    if (!r) result.failed.push_back(i);
    result.results.push_back(std::move(r));
  }
  return result;
}

}  // namespace tessellark
