#pragma once
// The game's version metadata document ("versions/<id>/<id>.json").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/source.hpp"
#include "common/json/writer.hpp"
#include "tessellark/records/arguments.hpp"
#include "tessellark/records/asset_index.hpp"
#include "tessellark/records/date_time.hpp"
#include "tessellark/records/download.hpp"
#include "tessellark/records/java_version.hpp"
#include "tessellark/records/library.hpp"
#include "tessellark/records/logging.hpp"
#include "tessellark/records/version_type.hpp"

namespace tessellark {

// Members in document order; this is also the order of the array form and of the writer.
struct VersionMetadata {
  std::string id;
  std::optional<VersionType> type;
  std::optional<DateTime> time;
  std::optional<DateTime> releaseTime;
  std::optional<std::string> inheritsFrom;
  std::optional<std::uint32_t> minimumLauncherVersion;
  std::optional<VersionJavaVersion> javaVersion;
  std::optional<VersionAssetIndex> assetIndex;
  std::optional<std::string> assets;
  std::optional<std::uint32_t> complianceLevel;
  DownloadMap downloads;
  std::vector<VersionLibrary> libraries;
  std::optional<std::string> mainClass;
  std::optional<std::string> minecraftArguments;
  std::optional<VersionArguments> arguments;
  VersionLoggingMap logging;
  friend bool operator==(const VersionMetadata&, const VersionMetadata&) = default;
};

// Reads one document from a byte stream (a file behind a buffer, or an archive entry) and
// stops at its end: whatever follows is not examined.
halvenrod::json::Result<VersionMetadata> deserialize_version_metadata(halvenrod::json::Source& source);
halvenrod::json::Result<VersionMetadata> deserialize_version_metadata(std::string_view bytes);
// Reads a document nested in another one (an install profile's "versionInfo"); error paths
// continue the enclosing reader's path.
halvenrod::json::Result<VersionMetadata> deserialize_version_info(halvenrod::json::Reader& r);

// Writes the record as one compact object, members in table order, empty ones left out.
halvenrod::json::Result<void> serialize_version_metadata(const VersionMetadata& metadata, halvenrod::json::Writer& w);
// Convenience: the compact document text.
halvenrod::json::Result<std::string> version_metadata_to_string(const VersionMetadata& metadata);

}  // namespace tessellark
