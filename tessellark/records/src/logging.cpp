#include "tessellark/records/logging.hpp"

#include "common/json/record.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

constexpr std::string_view kTypeNames[] = {"log4j2-xml"};

constexpr json::Field kLoggingFields[] = {
    {"type", json::Presence::Defaulted},
    {"argument", json::Presence::Required},
    {"file", json::Presence::Required},
};
constexpr json::RecordSpec kLogging{"VersionLogging", kLoggingFields};

constexpr json::Field kFileFields[] = {
    {"id", json::Presence::Required},
};
constexpr json::RecordSpec kFile{"VersionLoggingFile", kFileFields, json::UnknownKeys::Skip, false};

}  // namespace

json::Result<VersionLoggingType> deserialize_logging_type(json::Reader& r) {
  auto index = detail::read_unit_variant(r, kTypeNames);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<VersionLoggingType>(*index);
}

json::Result<VersionLoggingFile> deserialize_logging_file(json::Reader& r) {
  VersionLoggingFile file;
  FlattenedMembers kept;
  auto ok = detail::read_flattened_record(
      r, kFile, [&](std::size_t, json::Reader& v) { return detail::read_text(v, file.id); }, kept);
  if (!ok) return std::unexpected(std::move(ok.error()));
  auto download = detail::read_kept_download(r, kept);
  if (!download) {
    // The download's keys are only looked at once the file object has closed, so their
    // faults belong to the file itself.
    download.error().path = kept.path;
    return std::unexpected(std::move(download.error()));
  }
  file.download = std::move(*download);
  return file;
}

json::Result<VersionLogging> deserialize_logging(json::Reader& r) {
  VersionLogging logging;
  auto ok = json::read_record(r, kLogging, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    switch (field) {
      case 0:
        return detail::assign(logging.type, deserialize_logging_type(v));
      case 1:
        return detail::read_text(v, logging.argument);
      default:
        return detail::assign(logging.file, deserialize_logging_file(v));
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return logging;
}

json::Result<VersionLoggingMap> deserialize_logging_map(json::Reader& r) {
  VersionLoggingMap map;
  auto ok = json::read_map(r, [&](std::string side, json::Reader& v) -> json::Result<void> {
    auto logging = deserialize_logging(v);
    if (!logging) return std::unexpected(std::move(logging.error()));
    map.insert_or_assign(std::move(side), std::move(*logging));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return map;
}

void serialize_logging_entry(json::Writer& w, const VersionLoggingMap& logging) {
  w.key("logging").begin_object();
  for (const auto& [side, entry] : logging) {
    w.key(side).begin_object();
    w.key("type").string(kTypeNames[static_cast<std::size_t>(entry.type)]);
    w.key("argument").string(entry.argument);
    w.key("file").begin_object();
    w.key("id").string(entry.file.id);
    write_download(w, entry.file.download);
    w.end_object();
    w.end_object();
  }
  w.end_object();
}

}  // namespace tessellark
