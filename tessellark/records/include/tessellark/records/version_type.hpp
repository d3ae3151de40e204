#pragma once
// The kind of a game version: "release", "snapshot", "old_beta", "old_alpha".

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace tessellark {

enum class VersionType : std::uint8_t { Release, Snapshot, OldBeta, OldAlpha };

std::string_view version_type_text(VersionType t) noexcept;

// Required form: a null fails with "expected value".
halvenrod::json::Result<VersionType> deserialize_version_type(halvenrod::json::Reader& r);
// Optional form used by version documents: null gives none.
halvenrod::json::Result<std::optional<VersionType>> deserialize_optional_version_type(halvenrod::json::Reader& r);
// The name, or null for none.
void write_optional_version_type(halvenrod::json::Writer& w, const std::optional<VersionType>& type);

}  // namespace tessellark
