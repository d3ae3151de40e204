/*
 * Reads the manifest that lists the available versions and names the latest release and snapshot.
 * The public overloads for a source and for bytes each set up a Reader and hand over to the Reader
 * overload, which follows the tables down to the single version. A version entry is flat: its own
 * fields and those of its Download share one object, so it is read in two steps. There are no
 * writing functions here, and the date and type codecs supply a reader only.
 */
#include "tessellark/records/version_manifest.hpp"

#include "common/json/fields.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

// Its download's keys share the object.
constexpr auto kVersionTable = json::table<MojangManifestVersion>(
    "MojangManifestVersion", {.unknown = json::UnknownKeys::Skip, .array_form = false},
    json::field<&MojangManifestVersion::id>("id"),
    json::field<&MojangManifestVersion::type, json::Via<deserialize_version_type>>("type"),
    json::field<&MojangManifestVersion::time, json::Via<deserialize_manifest_date_time>>("time"),
    json::field<&MojangManifestVersion::releaseTime, json::Via<deserialize_manifest_date_time>>("releaseTime"),
    json::field<&MojangManifestVersion::complianceLevel>("complianceLevel", json::Presence::Optional));

// The table alone cannot fill version.download, which is why the list uses this function instead
// of json::Nested.
json::Result<MojangManifestVersion> read_manifest_version(json::Reader& r) {
  MojangManifestVersion version;
  FlattenedMembers kept;
  if (auto ok = detail::read_flattened(r, kVersionTable, version, kept); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The url and other members that the table does not claim are in kept by now; json::store puts
  // the resulting Download in place or hands back its error.
  if (auto d = json::store(version.download, detail::read_kept_download(r, kept)); !d) {
    return std::unexpected(std::move(d.error()));
  }
  return version;
}

constexpr auto kLatestTable = json::table<MojangManifestLatest>(
    "MojangManifestLatest", {},
    json::field<&MojangManifestLatest::release>("release"),
    json::field<&MojangManifestLatest::snapshot>("snapshot"));

// Both members are required, so a manifest without versions is an error, whereas an empty array is
// a valid list.
constexpr auto kManifestTable = json::table<MojangManifest>(
    "MojangManifest", {},
    json::field<&MojangManifest::latest, json::Nested<kLatestTable>>("latest"),
    json::field<&MojangManifest::versions, json::Via<deserialize_manifest_version_list>>("versions"));

}  // namespace

json::Result<MojangManifestLatest> deserialize_manifest_latest(json::Reader& r) { return json::read(r, kLatestTable); }

// Serves both as the codec of the versions field and as an entry point for a bare list.
json::Result<std::vector<MojangManifestVersion>> deserialize_manifest_version_list(json::Reader& r) {
  return json::ListOf<MojangManifestVersion, json::Via<read_manifest_version>>::read(r);
}

json::Result<MojangManifest> deserialize_mojang_manifest(json::Reader& r) { return json::read(r, kManifestTable); }

// The Reader lives only for this call and the source stays with the caller.
json::Result<MojangManifest> deserialize_mojang_manifest(json::Source& source) {
  json::Reader r(source);
  return deserialize_mojang_manifest(r);
}

json::Result<MojangManifest> deserialize_mojang_manifest(std::string_view bytes) {
  json::Reader r(bytes);
  return deserialize_mojang_manifest(r);
}

}  // namespace tessellark
