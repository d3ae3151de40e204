/*
 * Reads and writes the logging configuration of a version, a map from a side to a type, an
 * argument and a file. The file entry shares its JSON object with a Download, so its id is read
 * first and the remaining members are decoded once the object has closed. Tables describe both
 * directions, and the map functions loop over the sides around them.
 */
#include "tessellark/records/logging.hpp"

#include "common/json/fields.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

// A name's place in this list is the numeric value of its VersionLoggingType, so both must keep
// the same order.
constexpr std::string_view kTypeNames[] = {"log4j2-xml"};
constexpr json::UnitVariants kTypes{kTypeNames};

// Its download's keys share the object.
constexpr auto kFileTable = json::table<VersionLoggingFile>(
    "VersionLoggingFile", {.unknown = json::UnknownKeys::Skip, .array_form = false},
    json::field<&VersionLoggingFile::id>("id"));

// The id and the download's keys go into the same object, which matches the flat form that
// deserialize_logging_file accepts.
void write_logging_file(json::Writer& w, const VersionLoggingFile& file) {
  w.begin_object();
  (void)json::write_fields(w, kFileTable, file);
  write_download(w, file.download);
  w.end_object();
}

// A missing type takes its default value, while argument and file are required. No member is
// omitted on writing, so a defaulted type appears in the output.
constexpr auto kLoggingTable = json::table<VersionLogging>(
    "VersionLogging", {},
    json::field<&VersionLogging::type, json::Enum<VersionLoggingType, kTypes>>("type", json::Presence::Defaulted),
    json::field<&VersionLogging::argument>("argument"),
    json::field<&VersionLogging::file, json::Via<deserialize_logging_file, write_logging_file>>("file"));

}  // namespace

json::Result<VersionLoggingType> deserialize_logging_type(json::Reader& r) {
  return json::Enum<VersionLoggingType, kTypes>::read(r);
}

json::Result<VersionLoggingFile> deserialize_logging_file(json::Reader& r) {
  VersionLoggingFile file;
  FlattenedMembers kept;
  // An error here already concerns the file's own fields or the JSON itself, so it is passed on
  // with its path unchanged.
  if (auto ok = detail::read_flattened(r, kFileTable, file, kept); !ok) return std::unexpected(std::move(ok.error()));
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

json::Result<VersionLogging> deserialize_logging(json::Reader& r) { return json::read(r, kLoggingTable); }

// A side that occurs twice keeps its later entry. The first faulty entry ends the read, and the
// sides gathered before it are dropped.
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

void write_logging_map(json::Writer& w, const VersionLoggingMap& logging) {
  w.begin_object();
  for (const auto& [side, entry] : logging) {
    w.key(side);
    (void)json::write(w, kLoggingTable, entry);
  }
  w.end_object();
}

// Writes key and value, so it needs an open object around it.
void serialize_logging_entry(json::Writer& w, const VersionLoggingMap& logging) {
  w.key("logging");
  write_logging_map(w, logging);
}

}  // namespace tessellark
