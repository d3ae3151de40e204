/*
 * Reads asset indexes and reads and writes the reference to one, a record whose own keys share a
 * JSON object with those of its download. That reference is read in two passes: the first fills
 * the id and total size and keeps members aside, the second builds the download from what was
 * kept. Writing puts both field groups between one pair of braces. The index itself is read
 * through a table whose objects entry leads to a map from name to size and hash.
 */
#include "tessellark/records/asset_index.hpp"

#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

using HexCodec = json::Via<deserialize_hex_bytes, serialize_hex_bytes>;

// Its download's keys share the object.
constexpr auto kVersionAssetIndexTable = json::table<VersionAssetIndex>(
    "VersionAssetIndex", {.unknown = json::UnknownKeys::Skip, .array_form = false},
    json::field<&VersionAssetIndex::id>("id"),
    json::field<&VersionAssetIndex::totalSize>("totalSize"));

// The hash passes through the hex codec, so it is checked and converted while the object is read.
constexpr auto kAssetObjectTable = json::table<AssetObject>(
    "AssetObject", {},
    json::field<&AssetObject::size>("size"),
    json::field<&AssetObject::hash, HexCodec>("hash"));

constexpr auto kAssetIndexTable = json::table<AssetIndex>(
    "AssetIndex", {},
    json::field<&AssetIndex::map_to_resources>("map_to_resources", json::Presence::Defaulted),
    json::field<&AssetIndex::virtual_>("virtual", json::Presence::Defaulted),
    json::field<&AssetIndex::objects, json::Via<deserialize_asset_objects>>("objects"));

}  // namespace

json::Result<std::optional<VersionAssetIndex>> deserialize_version_asset_index(json::Reader& r) {
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  // A JSON null is a valid value here and gives an empty optional, not an error.
  if (*is_null) return std::optional<VersionAssetIndex>();
  VersionAssetIndex index;
  FlattenedMembers kept;
  // Must run before the download is read, because it fills kept.
  if (auto ok = detail::read_flattened(r, kVersionAssetIndexTable, index, kept); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = json::store(index.download, detail::read_kept_download(r, kept)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return std::optional<VersionAssetIndex>(std::move(index));
}

json::Result<AssetObjectMap> deserialize_asset_objects(json::Reader& r) {
  AssetObjectMap objects;
  auto ok = json::read_map(r, [&](std::string name, json::Reader& v) -> json::Result<void> {
    auto object = json::read(v, kAssetObjectTable);
    if (!object) return std::unexpected(std::move(object.error()));
    // A name that occurs twice keeps its last object.
    objects.insert_or_assign(std::move(name), *object);
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return objects;
}

json::Result<AssetIndex> deserialize_asset_index(json::Reader& r) { return json::read(r, kAssetIndexTable); }

json::Result<AssetIndex> deserialize_asset_index(json::Source& source) {
  json::Reader r(source);
  return deserialize_asset_index(r);
}

json::Result<AssetIndex> deserialize_asset_index(std::string_view bytes) {
  json::Reader r(bytes);
  return deserialize_asset_index(r);
}

void write_version_asset_index(json::Writer& w, const std::optional<VersionAssetIndex>& index) {
  if (!index) {
    w.null();
    return;
  }
  // The braces are written by hand because two field groups go inside them; writing either part as
  // a complete value would nest an object.
  w.begin_object();
  (void)json::write_fields(w, kVersionAssetIndexTable, *index);
  write_download(w, index->download);
  w.end_object();
}

// The plain index converts to a temporary optional for the call, so the null branch is not reached
// from here.
void serialize_asset_index_entry(json::Writer& w, const VersionAssetIndex& index) {
  w.key("assetIndex");
  write_version_asset_index(w, index);
}

}  // namespace tessellark
