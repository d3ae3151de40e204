#include "tessellark/records/asset_index.hpp"

#include "common/json/record.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

constexpr json::Field kVersionAssetIndexFields[] = {
    {"id", json::Presence::Required},
    {"totalSize", json::Presence::Required},
};
constexpr json::RecordSpec kVersionAssetIndex{"VersionAssetIndex", kVersionAssetIndexFields, json::UnknownKeys::Skip,
                                              false};

constexpr json::Field kAssetIndexFields[] = {
    {"map_to_resources", json::Presence::Defaulted},
    {"virtual", json::Presence::Defaulted},
    {"objects", json::Presence::Required},
};
constexpr json::RecordSpec kAssetIndex{"AssetIndex", kAssetIndexFields};

constexpr json::Field kAssetObjectFields[] = {
    {"size", json::Presence::Required},
    {"hash", json::Presence::Required},
};
constexpr json::RecordSpec kAssetObject{"AssetObject", kAssetObjectFields};

json::Result<AssetObject> read_asset_object(json::Reader& r) {
  AssetObject object;
  auto ok = json::read_record(r, kAssetObject, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    if (field == 0) return detail::assign(object.size, v.read_u32());
    return detail::assign(object.hash, deserialize_hex_bytes(v));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return object;
}

}  // namespace

json::Result<std::optional<VersionAssetIndex>> deserialize_version_asset_index(json::Reader& r) {
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<VersionAssetIndex>();
  VersionAssetIndex index;
  FlattenedMembers kept;
  auto ok = detail::read_flattened_record(
      r, kVersionAssetIndex,
      [&](std::size_t field, json::Reader& v) -> json::Result<void> {
        if (field == 0) return detail::read_text(v, index.id);
        return detail::assign(index.totalSize, v.read_u32());
      },
      kept);
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto ok2 = detail::assign(index.download, detail::read_kept_download(r, kept)); !ok2) {
    return std::unexpected(std::move(ok2.error()));
  }
  return std::optional<VersionAssetIndex>(std::move(index));
}

json::Result<AssetObjectMap> deserialize_asset_objects(json::Reader& r) {
  AssetObjectMap objects;
  auto ok = json::read_map(r, [&](std::string name, json::Reader& v) -> json::Result<void> {
    auto object = read_asset_object(v);
    if (!object) return std::unexpected(std::move(object.error()));
    objects.insert_or_assign(std::move(name), *object);
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return objects;
}

json::Result<AssetIndex> deserialize_asset_index(json::Reader& r) {
  AssetIndex index;
  auto ok = json::read_record(r, kAssetIndex, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    switch (field) {
      case 0:
        return detail::assign(index.map_to_resources, v.read_bool());
      case 1:
        return detail::assign(index.virtual_, v.read_bool());
      default:
        return detail::assign(index.objects, deserialize_asset_objects(v));
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return index;
}

json::Result<AssetIndex> deserialize_asset_index(json::Source& source) {
  json::Reader r(source);
  return deserialize_asset_index(r);
}

json::Result<AssetIndex> deserialize_asset_index(std::string_view bytes) {
  json::Reader r(bytes);
  return deserialize_asset_index(r);
}

void serialize_asset_index_entry(json::Writer& w, const VersionAssetIndex& index) {
  w.key("assetIndex").begin_object();
  w.key("id").string(index.id);
  w.key("totalSize").u64(index.totalSize);
  write_download(w, index.download);
  w.end_object();
}

}  // namespace tessellark
