#pragma once
// The Java runtime a game version needs.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace tessellark {

struct VersionJavaVersion {
  std::optional<std::string> component;
  std::uint32_t majorVersion = 0;
  friend bool operator==(const VersionJavaVersion&, const VersionJavaVersion&) = default;
};

// The value of "javaVersion": null gives none; object or [component, majorVersion].
halvenrod::json::Result<std::optional<VersionJavaVersion>> deserialize_java_version(halvenrod::json::Reader& r);
// The value of "javaVersion": null, or the object ("component" always written, null when absent).
void write_java_version(halvenrod::json::Writer& w, const std::optional<VersionJavaVersion>& java);
// Writes the member "javaVersion".
void serialize_java_version_entry(halvenrod::json::Writer& w, const std::optional<VersionJavaVersion>& java);

}  // namespace tessellark
