#include "tessellark/download/cache_meta.hpp"

#include <array>
#include <cstddef>

#include "common/crypto/digest.hpp"
#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/writer.hpp"
#include "folders.hpp"

namespace tessellark {

namespace json = halvenrod::json;
namespace platform = halvenrod::platform;

namespace {

constexpr std::array<json::Field, 5> kFields{{
    {"url", json::Presence::Required},
    {"size", json::Presence::Required},
    {"sha1", json::Presence::Required},
    {"etag", json::Presence::Optional},
    {"last_modified", json::Presence::Optional},
}};
constexpr json::RecordSpec kSpec{"CacheMeta", kFields, json::UnknownKeys::Skip, true};

json::Result<std::optional<std::string>> read_optional_string(json::Reader& r) {
  std::optional<std::string> out;
  auto ok = json::read_optional(r, out, [](json::Reader& rr) { return rr.read_string(); });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return out;
}

// Opens `path` for reading below its folder; none when it or a folder on the way is missing.
platform::Result<std::optional<platform::File>> open_existing(const std::filesystem::path& path) {
  auto dir = open_parent_dir(path, false);
  if (!dir) {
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

std::filesystem::path sidecar_path(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  p += ".cache";
  return p;
}

std::string serialize_cache_meta(const CacheMeta& meta) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("url").string(meta.url);
  w.key("size").u64(meta.size);
  w.key("sha1");
  serialize_hex_bytes(w, meta.sha1);
  w.key("etag");
  if (meta.etag) w.string(*meta.etag); else w.null();
  w.key("last_modified");
  if (meta.last_modified) w.string(*meta.last_modified); else w.null();
  w.end_object();
  return out;
}

json::Result<CacheMeta> deserialize_cache_meta(std::string_view bytes) {
  return json::read_document<CacheMeta>(bytes, [](json::Reader& r) -> json::Result<CacheMeta> {
    CacheMeta meta;
    auto ok = json::read_record(r, kSpec, [&](std::size_t index, json::Reader& rr) -> json::Result<void> {
      switch (index) {
        case 0: {
          auto v = rr.read_string();
          if (!v) return std::unexpected(std::move(v.error()));
          meta.url = std::move(*v);
          return {};
        }
        case 1: {
          auto v = rr.read_u32();
          if (!v) return std::unexpected(std::move(v.error()));
          meta.size = *v;
          return {};
        }
        case 2: {
          auto v = deserialize_hex_bytes(rr);
          if (!v) return std::unexpected(std::move(v.error()));
          meta.sha1 = *v;
          return {};
        }
        default: {
          auto v = read_optional_string(rr);
          if (!v) return std::unexpected(std::move(v.error()));
          (index == 3 ? meta.etag : meta.last_modified) = std::move(*v);
          return {};
        }
      }
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return meta;
  });
}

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
  auto text = (*side)->read_to_end();
  (*side)->close();
  if (!text) return None();  // an unreadable sidecar is no cache, not a failure
  auto meta = deserialize_cache_meta(*text);
  if (!meta) return None();

  auto data = open_existing(file);
  if (!data) return std::unexpected(data.error());
  if (!*data) return None();
  platform::File f = std::move(**data);
  auto size = f.size();
  if (!size) return std::unexpected(size.error());
  // A wrong length is rejected without reading the file.
  if (*size != static_cast<std::uint64_t>(meta->size)) return None();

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
  if (auto rewound = f.seek(0); !rewound) return std::unexpected(rewound.error());
  return None(CachedCopy{std::move(*meta), std::move(f)});
}

EntryResult check_cached_entry(const Entry& entry) {
  auto fail = [&](EntryErrorKind kind) -> EntryResult {
    return std::unexpected(EntryError{entry.core, std::move(kind)});
  };
  if (!entry.use_cache) return fail(EntryErrorKind::cache_unavailable());
  auto copy = load_cache_meta(entry.core.file, sidecar_path(entry.core.file));
  if (!copy) return fail(EntryErrorKind::from(copy.error()));
  if (!*copy) return fail(EntryErrorKind::cache_unavailable());
  CachedCopy& c = **copy;
  if (c.meta.url != entry.core.url) return fail(EntryErrorKind::cache_unavailable());
  if (entry.expected_size && *entry.expected_size != c.meta.size) return fail(EntryErrorKind::invalid_size());
  if (entry.expected_sha1 && *entry.expected_sha1 != c.meta.sha1) return fail(EntryErrorKind::invalid_sha1());
  EntrySuccessInner inner;
  inner.size = c.meta.size;
  inner.sha1 = c.meta.sha1;
  if (entry.keep_open) inner.handle = std::move(c.file);
  return EntrySuccess{entry.core, std::move(inner)};
}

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
