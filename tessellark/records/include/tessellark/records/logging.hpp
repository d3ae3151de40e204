#pragma once
// Logging configuration of a version document: side name to the configuration file and
// the JVM argument that hands it to the game.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "tessellark/records/download.hpp"

namespace tessellark {

enum class VersionLoggingType : std::uint8_t { Log4j2Xml };

// The file: "id" and the Download keys in one flat object.
struct VersionLoggingFile {
  std::string id;
  Download download;
  friend bool operator==(const VersionLoggingFile&, const VersionLoggingFile&) = default;
};

struct VersionLogging {
  VersionLoggingType type = VersionLoggingType::Log4j2Xml;
  std::string argument;
  VersionLoggingFile file;
  friend bool operator==(const VersionLogging&, const VersionLogging&) = default;
};

using VersionLoggingMap = std::unordered_map<std::string, VersionLogging>;

// The value of "logging"; a repeated side name keeps the later entry.
halvenrod::json::Result<VersionLoggingMap> deserialize_logging_map(halvenrod::json::Reader& r);
halvenrod::json::Result<VersionLogging> deserialize_logging(halvenrod::json::Reader& r);
halvenrod::json::Result<VersionLoggingFile> deserialize_logging_file(halvenrod::json::Reader& r);
halvenrod::json::Result<VersionLoggingType> deserialize_logging_type(halvenrod::json::Reader& r);

// The value of "logging": the whole map.
void write_logging_map(halvenrod::json::Writer& w, const VersionLoggingMap& logging);
// Writes the member "logging".
void serialize_logging_entry(halvenrod::json::Writer& w, const VersionLoggingMap& logging);

}  // namespace tessellark
