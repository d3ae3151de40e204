#pragma once
// The game maker's version manifest: the latest release and snapshot, and every version
// with the address of its document. Read only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/source.hpp"
#include "tessellark/records/date_time.hpp"
#include "tessellark/records/download.hpp"
#include "tessellark/records/version_type.hpp"

namespace tessellark {

struct MojangManifestLatest {
  std::string release;
  std::string snapshot;
  friend bool operator==(const MojangManifestLatest&, const MojangManifestLatest&) = default;
};

struct MojangManifestVersion {
  std::string id;
  VersionType type = VersionType::Release;
  DateTime time;
  DateTime releaseTime;
  std::optional<std::uint32_t> complianceLevel;
  Download download;  // "url", "size", "sha1" beside the other keys
  friend bool operator==(const MojangManifestVersion&, const MojangManifestVersion&) = default;
};

struct MojangManifest {
  MojangManifestLatest latest;
  std::vector<MojangManifestVersion> versions;  // document order, ids may repeat
  friend bool operator==(const MojangManifest&, const MojangManifest&) = default;
};

// Reads one document and stops at the end of its value.
halvenrod::json::Result<MojangManifest> deserialize_mojang_manifest(halvenrod::json::Reader& r);
halvenrod::json::Result<MojangManifest> deserialize_mojang_manifest(halvenrod::json::Source& source);
halvenrod::json::Result<MojangManifest> deserialize_mojang_manifest(std::string_view bytes);
halvenrod::json::Result<MojangManifestLatest> deserialize_manifest_latest(halvenrod::json::Reader& r);
halvenrod::json::Result<std::vector<MojangManifestVersion>> deserialize_manifest_version_list(
    halvenrod::json::Reader& r);

}  // namespace tessellark
