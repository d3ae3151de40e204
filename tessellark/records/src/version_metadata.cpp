#include "tessellark/records/version_metadata.hpp"

#include "common/json/record.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

using P = json::Presence;
constexpr json::Field kFields[] = {
    {"id", P::Required},           {"type", P::Optional},
    {"time", P::Optional},         {"releaseTime", P::Optional},
    {"inheritsFrom", P::Optional}, {"minimumLauncherVersion", P::Optional},
    {"javaVersion", P::Optional},  {"assetIndex", P::Optional},
    {"assets", P::Optional},       {"complianceLevel", P::Optional},
    {"downloads", P::Defaulted},   {"libraries", P::Defaulted},
    {"mainClass", P::Optional},    {"minecraftArguments", P::Optional},
    {"arguments", P::Optional},    {"logging", P::Defaulted},
};
constexpr json::RecordSpec kVersionMetadata{"VersionMetadata", kFields};

}  // namespace

json::Result<VersionMetadata> deserialize_version_info(json::Reader& r) {
  VersionMetadata m;
  auto ok = json::read_record(r, kVersionMetadata, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    switch (field) {
      case 0:
        return detail::read_text(v, m.id);
      case 1:
        return detail::assign(m.type, deserialize_optional_version_type(v));
      case 2:
        return detail::assign(m.time, deserialize_lenient_date_time(v));
      case 3:
        return detail::assign(m.releaseTime, deserialize_lenient_date_time(v));
      case 4:
        return detail::read_optional_text(v, m.inheritsFrom);
      case 5:
        return detail::read_optional_u32(v, m.minimumLauncherVersion);
      case 6:
        return detail::assign(m.javaVersion, deserialize_java_version(v));
      case 7:
        return detail::assign(m.assetIndex, deserialize_version_asset_index(v));
      case 8:
        return detail::read_optional_text(v, m.assets);
      case 9:
        return detail::read_optional_u32(v, m.complianceLevel);
      case 10:
        return detail::assign(m.downloads, deserialize_download_map(v));
      case 11:
        return detail::assign(m.libraries, read_library_list(v));
      case 12:
        return detail::read_optional_text(v, m.mainClass);
      case 13:
        return detail::read_optional_text(v, m.minecraftArguments);
      case 14:
        return detail::assign(m.arguments, deserialize_arguments(v));
      default:
        return detail::assign(m.logging, deserialize_logging_map(v));
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return m;
}

json::Result<VersionMetadata> deserialize_version_metadata(json::Source& source) {
  json::Reader r(source);
  return deserialize_version_info(r);
}

json::Result<VersionMetadata> deserialize_version_metadata(std::string_view bytes) {
  json::Reader r(bytes);
  return deserialize_version_info(r);
}

json::Result<void> serialize_version_metadata(const VersionMetadata& m, json::Writer& w) {
  auto text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) w.key(key).string(*value);
  };
  auto u32 = [&](std::string_view key, const std::optional<std::uint32_t>& value) {
    if (value) w.key(key).u64(*value);
  };
  auto date_time = [&](std::string_view key, const std::optional<DateTime>& value) {
    if (!value) return;
    w.key(key);
    serialize_date_time(w, *value);
  };

  w.begin_object();
  w.key("id").string(m.id);
  if (m.type) w.key("type").string(version_type_text(*m.type));
  date_time("time", m.time);
  date_time("releaseTime", m.releaseTime);
  text("inheritsFrom", m.inheritsFrom);
  u32("minimumLauncherVersion", m.minimumLauncherVersion);
  if (m.javaVersion) serialize_java_version_entry(w, m.javaVersion);
  if (m.assetIndex) serialize_asset_index_entry(w, *m.assetIndex);
  text("assets", m.assets);
  u32("complianceLevel", m.complianceLevel);
  if (!m.downloads.empty()) serialize_downloads_entry(w, m.downloads);
  if (!m.libraries.empty()) {
    if (auto ok = serialize_libraries_entry(w, m.libraries); !ok) return ok;
  }
  text("mainClass", m.mainClass);
  text("minecraftArguments", m.minecraftArguments);
  if (m.arguments) serialize_arguments_entry(w, m.arguments);
  if (!m.logging.empty()) serialize_logging_entry(w, m.logging);
  w.end_object();
  return {};
}

json::Result<std::string> version_metadata_to_string(const VersionMetadata& m) {
  std::string out;
  json::Writer w(out);
  if (auto ok = serialize_version_metadata(m, w); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

}  // namespace tessellark
