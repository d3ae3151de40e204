#include "tessellark/records/version_type.hpp"

#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {
constexpr std::string_view kNames[] = {"release", "snapshot", "old_beta", "old_alpha"};
}

std::string_view version_type_text(VersionType t) noexcept { return kNames[static_cast<std::size_t>(t)]; }

json::Result<VersionType> deserialize_version_type(json::Reader& r) {
  auto index = detail::read_unit_variant(r, kNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<VersionType>(*index);
}

json::Result<std::optional<VersionType>> deserialize_optional_version_type(json::Reader& r) {
  std::optional<VersionType> out;
  if (auto ok = json::read_optional(r, out, deserialize_version_type); !ok)
    return std::unexpected(std::move(ok.error()));
  return out;
}

}  // namespace tessellark
