#include "tessellark/records/version_manifest.hpp"

#include "common/json/record.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

constexpr json::Field kManifestFields[] = {
    {"latest", json::Presence::Required},
    {"versions", json::Presence::Required},
};
constexpr json::RecordSpec kManifest{"MojangManifest", kManifestFields};

constexpr json::Field kLatestFields[] = {
    {"release", json::Presence::Required},
    {"snapshot", json::Presence::Required},
};
constexpr json::RecordSpec kLatest{"MojangManifestLatest", kLatestFields};

constexpr json::Field kVersionFields[] = {
    {"id", json::Presence::Required},
    {"type", json::Presence::Required},
    {"time", json::Presence::Required},
    {"releaseTime", json::Presence::Required},
    {"complianceLevel", json::Presence::Optional},
};
constexpr json::RecordSpec kVersion{"MojangManifestVersion", kVersionFields, json::UnknownKeys::Skip, false};

json::Result<MojangManifestVersion> read_manifest_version(json::Reader& r) {
  MojangManifestVersion version;
  FlattenedMembers kept;
  auto ok = detail::read_flattened_record(
      r, kVersion,
      [&](std::size_t field, json::Reader& v) -> json::Result<void> {
        switch (field) {
          case 0:
            return detail::read_text(v, version.id);
          case 1:
            return detail::assign(version.type, deserialize_version_type(v));
          case 2:
            return detail::assign(version.time, deserialize_manifest_date_time(v));
          case 3:
            return detail::assign(version.releaseTime, deserialize_manifest_date_time(v));
          default:
            return detail::read_optional_u32(v, version.complianceLevel);
        }
      },
      kept);
  if (!ok) return std::unexpected(std::move(ok.error()));
  if (auto d = detail::assign(version.download, detail::read_kept_download(r, kept)); !d) {
    return std::unexpected(std::move(d.error()));
  }
  return version;
}

}  // namespace

json::Result<MojangManifestLatest> deserialize_manifest_latest(json::Reader& r) {
  MojangManifestLatest latest;
  auto ok = json::read_record(r, kLatest, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    return detail::read_text(v, field == 0 ? latest.release : latest.snapshot);
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return latest;
}

json::Result<std::vector<MojangManifestVersion>> deserialize_manifest_version_list(json::Reader& r) {
  std::vector<MojangManifestVersion> versions;
  auto ok = json::read_seq(r, [&](std::size_t, json::Reader& v) -> json::Result<void> {
    auto version = read_manifest_version(v);
    if (!version) return std::unexpected(std::move(version.error()));
    versions.push_back(std::move(*version));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return versions;
}

json::Result<MojangManifest> deserialize_mojang_manifest(json::Reader& r) {
  MojangManifest manifest;
  auto ok = json::read_record(r, kManifest, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    if (field == 0) return detail::assign(manifest.latest, deserialize_manifest_latest(v));
    return detail::assign(manifest.versions, deserialize_manifest_version_list(v));
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return manifest;
}

json::Result<MojangManifest> deserialize_mojang_manifest(json::Source& source) {
  json::Reader r(source);
  return deserialize_mojang_manifest(r);
}

json::Result<MojangManifest> deserialize_mojang_manifest(std::string_view bytes) {
  json::Reader r(bytes);
  return deserialize_mojang_manifest(r);
}

}  // namespace tessellark
