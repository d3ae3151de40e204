/*
 * Reads the legacy and modern install profiles from JSON into their records. Constexpr tables tie
 * each JSON key to a member and name a codec where the member needs its own reading; inner tables
 * stand before the tables that nest them. The public functions differ only in input and root
 * table: each builds a reader over a source or over bytes and passes it to read_one, so both
 * inputs follow the same rules.
 */
#include "tessellark/forge/profile.hpp"

#include "common/json/fields.hpp"
#include "common/json/reader.hpp"

namespace tessellark {

namespace json = halvenrod::json;

// The text must stay one that parse_gav accepts, because the result is dereferenced without a
// check. The records' default member values call this, so it runs whenever such a record is
// created.
Gav unset_gav() { return *parse_gav(std::string_view("unset:unset:0")); }

namespace {

using json::field;
using json::Presence;

using GavCodec = json::Via<read_gav_value>;

// Gives the version document's reader the static read function that a field's codec needs.
// ArtifactCodec does the same for a library download.
struct VersionInfoCodec {
  static json::Result<VersionMetadata> read(json::Reader& r) { return deserialize_version_info(r); }
};
struct ArtifactCodec {
  static json::Result<VersionLibraryDownload> read(json::Reader& r) { return deserialize_library_download(r); }
};

// Texts by text; a repeated key keeps its last value.
struct OutputsCodec {
  static json::Result<std::map<std::string, std::string>> read(json::Reader& r) {
    std::map<std::string, std::string> out;
    auto ok = json::read_map(r, [&](std::string key, json::Reader& v) -> json::Result<void> {
      auto value = v.read_string();
      if (!value) return std::unexpected(std::move(value.error()));
      // The last-value rule rests on insert_or_assign: {"a":"1","a":"2"} leaves "2", where emplace
      // would keep "1".
      out.insert_or_assign(std::move(key), std::move(*value));
      return {};
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
  }
};

// The order must match InstallSide, with client first and server second. Changing one without the
// other would swap the sides.
constexpr std::string_view kSideNameList[] = {"client", "server"};
constexpr json::UnitVariants kSideNames{kSideNameList, "enum InstallSide"};
using SideCodec = json::Enum<InstallSide, kSideNames>;
using SidesCodec = json::OptionalOf<std::vector<InstallSide>, json::ListOf<InstallSide, SideCodec>>;

constexpr auto kLegacyInstall = json::table<LegacyInstall>(
    "LegacyInstall", {}, field<&LegacyInstall::path, GavCodec>("path"), field<&LegacyInstall::filePath>("filePath"));
constexpr auto kLegacyProfile = json::table<LegacyInstallProfile>(
    "LegacyInstallProfile", {}, field<&LegacyInstallProfile::install, json::Nested<kLegacyInstall>>("install"),
    field<&LegacyInstallProfile::versionInfo, VersionInfoCodec>("versionInfo"));

constexpr auto kDownloads = json::table<InstallLibraryDownloads>(
    "InstallLibraryDownloads", {}, field<&InstallLibraryDownloads::artifact, ArtifactCodec>("artifact"));
constexpr auto kLibrary = json::table<InstallLibrary>("InstallLibrary", {},
                                                      field<&InstallLibrary::name, GavCodec>("name"),
                                                      field<&InstallLibrary::downloads, json::Nested<kDownloads>>("downloads"));
// A processor without "sides" keeps the member's empty optional, which runs_on_client takes as
// every side. That differs from an empty list, which excludes the client.
constexpr auto kProcessor = json::table<InstallProcessor>(
    "InstallProcessor", {}, field<&InstallProcessor::jar, GavCodec>("jar"),
    field<&InstallProcessor::sides, SidesCodec>("sides", Presence::Defaulted),
    field<&InstallProcessor::classpath, json::ListOf<Gav, GavCodec>>("classpath", Presence::Defaulted),
    field<&InstallProcessor::args>("args", Presence::Defaulted),
    field<&InstallProcessor::outputs, OutputsCodec>("outputs", Presence::Defaulted));
constexpr auto kDataEntry = json::table<InstallDataEntry>("InstallDataEntry", {},
                                                          field<&InstallDataEntry::client>("client"),
                                                          field<&InstallDataEntry::server>("server"));

constexpr std::string_view kNoDataVariant = "data did not match any variant of untagged enum SomeOrSeq";

// A map of entries, or an empty sequence; anything else is refused with one message.
struct DataCodec {
  static json::Result<std::map<std::string, InstallDataEntry>> read(json::Reader& r) {
    // The position is taken before read_value moves the reader past the value, so that the replay
    // can start from where the value stood.
    const json::Location at = r.location();
    auto value = r.read_value();
    // A value that cannot be read at all keeps its own error; the shared message is for values of
    // the wrong shape.
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->kind() == json::Value::Kind::Object) {
      // The shape is known only once the value has been read, and by then r is past it. A second
      // reader therefore walks the parsed value, under the same path.
      json::Reader replay(*value, at, r.path(), false);
      std::map<std::string, InstallDataEntry> out;
      auto ok = json::read_map(replay, [&](std::string key, json::Reader& v) -> json::Result<void> {
        auto entry = json::read(v, kDataEntry);
        if (!entry) return std::unexpected(std::move(entry.error()));
        out.insert_or_assign(std::move(key), std::move(*entry));
        return {};
      });
      // When an entry fails, its own error is dropped and control falls through to the shared
      // message. So {"A":5} and a bare 5 are refused with the same text.
      if (ok) return out;
    } else if (value->kind() == json::Value::Kind::Array && value->items().empty()) {
      return std::map<std::string, InstallDataEntry>{};
    }
    json::Error error = r.custom(kNoDataVariant);
    return std::unexpected(std::move(error));
  }
};

// Profiles without "libraries" or "processors" get empty lists, and run_install_processors then
// has nothing to do. The path may be missing too and stays an empty optional.
constexpr auto kModernProfile = json::table<ModernInstallProfile>(
    "ModernInstallProfile", {}, field<&ModernInstallProfile::minecraft>("minecraft"),
    field<&ModernInstallProfile::path, json::OptionalOf<Gav, GavCodec>>("path", Presence::Optional),
    field<&ModernInstallProfile::json>("json"),
    field<&ModernInstallProfile::libraries, json::ListOf<InstallLibrary, json::Nested<kLibrary>>>("libraries",
                                                                                                  Presence::Defaulted),
    field<&ModernInstallProfile::processors, json::ListOf<InstallProcessor, json::Nested<kProcessor>>>(
        "processors", Presence::Defaulted),
    field<&ModernInstallProfile::data, DataCodec>("data"));

// Nothing checks for the end of the input after the read, so text behind the value is left alone.
// A check added here would make all four public functions stricter.
template <class Table>
auto read_one(json::Reader& r, const Table& table) {
  return json::read(r, table);
}

}  // namespace

std::expected<LegacyInstallProfile, ProfileReadError> read_legacy_install_profile(json::Source& source) {
  json::Reader r(source);
  return read_one(r, kLegacyProfile);
}
std::expected<LegacyInstallProfile, ProfileReadError> read_legacy_install_profile(std::string_view bytes) {
  json::Reader r(bytes);
  return read_one(r, kLegacyProfile);
}
std::expected<ModernInstallProfile, ProfileReadError> read_modern_install_profile(json::Source& source) {
  json::Reader r(source);
  return read_one(r, kModernProfile);
}
std::expected<ModernInstallProfile, ProfileReadError> read_modern_install_profile(std::string_view bytes) {
  json::Reader r(bytes);
  return read_one(r, kModernProfile);
}

}  // namespace tessellark
