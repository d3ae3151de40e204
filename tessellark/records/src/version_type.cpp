/*
 * Maps version types to their JSON names and back, with a strict reader for required fields and an
 * optional form that takes null as empty.
 */
#include "tessellark/records/version_type.hpp"

#include "common/json/fields.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {
// The order must match VersionType, because a value is used directly as an index: value 2 gives
// "old_beta".
constexpr std::string_view kNames[] = {"release", "snapshot", "old_beta", "old_alpha"};
constexpr json::UnitVariants kTypes{kNames};
using TypeCodec = json::Enum<VersionType, kTypes>;
}  // namespace

// No range check is made, so t must be one of the declared enumerators.
std::string_view version_type_text(VersionType t) noexcept { return kNames[static_cast<std::size_t>(t)]; }

json::Result<VersionType> deserialize_version_type(json::Reader& r) { return TypeCodec::read(r); }

json::Result<std::optional<VersionType>> deserialize_optional_version_type(json::Reader& r) {
  return json::OptionalOf<VersionType, TypeCodec>::read(r);
}

void write_optional_version_type(json::Writer& w, const std::optional<VersionType>& type) {
  (void)json::OptionalOf<VersionType, TypeCodec>::write(w, type);
}

}  // namespace tessellark
