/*
 * Reads and writes the full metadata document of one version. A single table ties each member to
 * its key and to the codec of the record it holds, so the same list decides what is accepted, what
 * may be missing and what is written. Only id is required; absent members become empty optionals
 * or empty collections. Since empty members are dropped on writing, a document does not come back
 * byte for byte: "libraries":[] vanishes, and reading the result gives the same empty list.
 */
#include "tessellark/records/version_metadata.hpp"

#include "common/json/fields.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

using P = json::Presence;
using M = VersionMetadata;
using OptionalText = json::Codec<std::optional<std::string>>;
using OptionalU32 = json::Codec<std::optional<std::uint32_t>>;
using DateTimeCodec = json::Via<deserialize_lenient_date_time, write_optional_date_time>;

// Empty members are left out when written.
constexpr auto kVersionMetadataTable = json::table<M>(
    "VersionMetadata", {},
    json::field<&M::id>("id"),
    json::field<&M::type, json::Via<deserialize_optional_version_type, write_optional_version_type>,
                json::OmitEmpty>("type", P::Optional),
    json::field<&M::time, DateTimeCodec, json::OmitEmpty>("time", P::Optional),
    json::field<&M::releaseTime, DateTimeCodec, json::OmitEmpty>("releaseTime", P::Optional),
    json::field<&M::inheritsFrom, OptionalText, json::OmitEmpty>("inheritsFrom", P::Optional),
    json::field<&M::minimumLauncherVersion, OptionalU32, json::OmitEmpty>("minimumLauncherVersion", P::Optional),
    json::field<&M::javaVersion, json::Via<deserialize_java_version, write_java_version>, json::OmitEmpty>(
        "javaVersion", P::Optional),
    json::field<&M::assetIndex, json::Via<deserialize_version_asset_index, write_version_asset_index>,
                json::OmitEmpty>("assetIndex", P::Optional),
    json::field<&M::assets, OptionalText, json::OmitEmpty>("assets", P::Optional),
    json::field<&M::complianceLevel, OptionalU32, json::OmitEmpty>("complianceLevel", P::Optional),
    json::field<&M::downloads, json::Via<deserialize_download_map, write_download_map>, json::OmitEmpty>(
        "downloads", P::Defaulted),
    json::field<&M::libraries, json::Via<read_library_list, write_library_list>, json::OmitEmpty>("libraries",
                                                                                                 P::Defaulted),
    json::field<&M::mainClass, OptionalText, json::OmitEmpty>("mainClass", P::Optional),
    json::field<&M::minecraftArguments, OptionalText, json::OmitEmpty>("minecraftArguments", P::Optional),
    json::field<&M::arguments, json::Via<deserialize_arguments, write_arguments>, json::OmitEmpty>("arguments",
                                                                                                  P::Optional),
    json::field<&M::logging, json::Via<deserialize_logging_map, write_logging_map>, json::OmitEmpty>("logging",
                                                                                                    P::Defaulted));

}  // namespace

// Reads one value from where the reader stands, so it also works for metadata nested in a larger
// document. The two overloads below end here.
json::Result<VersionMetadata> deserialize_version_info(json::Reader& r) { return json::read(r, kVersionMetadataTable); }

// Builds a Reader over the caller's source for the length of this call.
json::Result<VersionMetadata> deserialize_version_metadata(json::Source& source) {
  json::Reader r(source);
  return deserialize_version_info(r);
}

json::Result<VersionMetadata> deserialize_version_metadata(std::string_view bytes) {
  json::Reader r(bytes);
  return deserialize_version_info(r);
}

// Writing can fail, for example when a library path is not valid UTF-8. The writer may by then
// hold part of the document, so its output is usable only on success.
json::Result<void> serialize_version_metadata(const VersionMetadata& m, json::Writer& w) {
  return json::write(w, kVersionMetadataTable, m);
}

json::Result<std::string> version_metadata_to_string(const VersionMetadata& m) {
  std::string out;
  // The writer refers to out, so out has to be declared first and outlive it.
  json::Writer w(out);
  // Returning the error drops the partial text in out. With only an id set, success yields an
  // object holding just that id.
  if (auto ok = serialize_version_metadata(m, w); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

}  // namespace tessellark
