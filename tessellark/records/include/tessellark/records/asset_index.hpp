#pragma once
// The asset index reference of a version document and the asset index document itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/source.hpp"
#include "common/json/writer.hpp"
#include "tessellark/records/download.hpp"
#include "tessellark/records/hex_bytes.hpp"

namespace tessellark {

// The "assetIndex" entry: id, totalSize and the Download keys in the same object.
struct VersionAssetIndex {
  std::string id;
  std::uint32_t totalSize = 0;
  Download download;
  friend bool operator==(const VersionAssetIndex&, const VersionAssetIndex&) = default;
};

struct AssetObject {
  std::uint32_t size = 0;
  HexBytes hash;
  friend bool operator==(const AssetObject&, const AssetObject&) = default;
};

using AssetObjectMap = std::unordered_map<std::string, AssetObject>;

struct AssetIndex {
  bool map_to_resources = false;
  bool virtual_ = false;  // JSON key "virtual"
  AssetObjectMap objects;
  friend bool operator==(const AssetIndex&, const AssetIndex&) = default;
};

// null gives none; otherwise an object (no array form).
halvenrod::json::Result<std::optional<VersionAssetIndex>> deserialize_version_asset_index(halvenrod::json::Reader& r);

// The asset index document; stops at the end of its value (what follows is not read).
halvenrod::json::Result<AssetIndex> deserialize_asset_index(halvenrod::json::Reader& r);
halvenrod::json::Result<AssetIndex> deserialize_asset_index(halvenrod::json::Source& source);
halvenrod::json::Result<AssetIndex> deserialize_asset_index(std::string_view bytes);
// The "objects" value; a repeated name keeps the later object.
halvenrod::json::Result<AssetObjectMap> deserialize_asset_objects(halvenrod::json::Reader& r);

// The value of "assetIndex": null, or the object of id, totalSize, url, size, sha1.
void write_version_asset_index(halvenrod::json::Writer& w, const std::optional<VersionAssetIndex>& index);
// Writes the member "assetIndex".
void serialize_asset_index_entry(halvenrod::json::Writer& w, const VersionAssetIndex& index);

}  // namespace tessellark
