/*
 * Turns two JSON documents into typed records: an index that leads from platform to component to a
 * list of builds, and the manifest of one runtime's files. Plain records are described by
 * compile-time tables that json::read fills from. A file entry is read by hand, because which
 * fields it has depends on its "type" tag, and that tag may come after them. Each helper hands the
 * first error straight up, so a caller gets a whole record or an error and no partial result.
 */
#include <array>

#include "common/json/fields.hpp"
#include "common/json/reader.hpp"
#include "tessellark/base/java.hpp"

namespace tessellark {

namespace json = halvenrod::json;

namespace {

// Declared ahead of its body because kVersionTable takes it as a template argument.
json::Result<DateTime> read_released(json::Reader& r);

constexpr auto kAvailabilityTable =
    json::table<JvmMetaManifestAvailability>("JvmMetaManifestAvailability", {},
                                             json::field<&JvmMetaManifestAvailability::group>("group"),
                                             json::field<&JvmMetaManifestAvailability::progress>("progress"));

constexpr auto kVersionTable = json::table<JvmMetaManifestVersion>(
    "JvmMetaManifestVersion", {}, json::field<&JvmMetaManifestVersion::name>("name"),
    json::field<&JvmMetaManifestVersion::released, json::Via<read_released>>("released"));

constexpr auto kVariantTable = json::table<JvmMetaManifestVariant>(
    "JvmMetaManifestVariant", {},
    json::field<&JvmMetaManifestVariant::availability, json::Nested<kAvailabilityTable>>("availability"),
    json::field<&JvmMetaManifestVariant::manifest, json::Via<deserialize_download>>("manifest"),
    json::field<&JvmMetaManifestVariant::version, json::Nested<kVersionTable>>("version"));

// Only "lzma" is marked optional here; "raw" carries no such mark.
constexpr auto kDownloadsTable = json::table<JvmManifestFileDownloads>(
    "JvmManifestFileDownloads", {},
    json::field<&JvmManifestFileDownloads::raw, json::Via<deserialize_download>>("raw"),
    json::field<&JvmManifestFileDownloads::lzma, json::OptionalOf<Download, json::Via<deserialize_download>>>(
        "lzma", json::Presence::Optional));

// Wraps the table in a plain function, the form that json::Via takes in the file variant's table.
json::Result<JvmManifestFileDownloads> read_file_downloads(json::Reader& r) { return json::read(r, kDownloadsTable); }

// One table per variant, all filling the one file record.
constexpr auto kFileVariantTable = json::table<JvmManifestFile>(
    "variant JvmManifestFile::File", {},
    json::field<&JvmManifestFile::executable>("executable", json::Presence::Optional),
    json::field<&JvmManifestFile::downloads, json::Via<read_file_downloads>>("downloads"));
constexpr auto kLinkVariantTable = json::table<JvmManifestFile>(
    "variant JvmManifestFile::Link", {}, json::field<&JvmManifestFile::target>("target"));
// A directory has nothing besides its tag. The empty table lets the switch in read_variant_fields
// treat it like the other two variants.
constexpr auto kDirectoryVariantTable = json::table<JvmManifestFile>("variant JvmManifestFile::Directory", {});

// The order is a contract with JvmManifestFile::Type: read_type casts the index found here
// straight to the enum, so "link" at index 2 becomes the enumerator with value 2. Reordering one
// side alone would swap types without any error.
constexpr std::array<std::string_view, 3> kTypeNames = {"directory", "file", "link"};

// A string that is not a valid RFC 3339 time is turned into a reader error through r.custom, so it
// travels up the same way as malformed JSON.
json::Result<DateTime> read_released(json::Reader& r) {
  auto text = r.read_string_view(kDateTimeExpected);
  if (!text) return std::unexpected(std::move(text.error()));
  auto dt = parse_rfc3339(*text);
  if (!dt) return std::unexpected(r.custom(date_time_error_text(dt.error())));
  return *dt;
}

// The match is exact and case-sensitive. An unknown tag fails together with the list of accepted
// names instead of falling back to some type.
json::Result<JvmManifestFile::Type> read_type(json::Reader& r) {
  auto text = r.read_string_view("variant identifier");
  if (!text) return std::unexpected(std::move(text.error()));
  for (std::size_t i = 0; i < kTypeNames.size(); ++i)
    if (*text == kTypeNames[i]) return static_cast<JvmManifestFile::Type>(i);
  return std::unexpected(r.unknown_variant(*text, kTypeNames));
}

// The variant's fields from what the tagged value kept besides its tag.
json::Result<JvmManifestFile> read_variant_fields(JvmManifestFile::Type type, const json::Value& kept,
                                                  json::Location at, std::string path) {
  // A second reader runs over the value held in memory. It is given the outer reader's location
  // and path so that errors in the variant's fields still refer to the real document.
  json::Reader r(kept, at, std::move(path), false);
  JvmManifestFile file;
  file.type = type;
  json::Result<void> ok;
  // The type comes from read_type, so it is one of these three. A new enumerator needs a case here
  // as well as a name in kTypeNames, since ok starts out as success.
  switch (type) {
    case JvmManifestFile::Type::Directory:
      ok = json::read_into(r, kDirectoryVariantTable, file);
      break;
    case JvmManifestFile::Type::File:
      ok = json::read_into(r, kFileVariantTable, file);
      break;
    case JvmManifestFile::Type::Link:
      ok = json::read_into(r, kLinkVariantTable, file);
      break;
  }
  if (!ok) return std::unexpected(std::move(ok.error()));
  return file;
}

// Reads in two passes. The first finds the tag and sets the rest aside as json values;
// read_variant_fields then reads those with the table for that tag. With {"downloads": ...,
// "type": "file"}, "downloads" is kept unread until "type" selects the file table. An entry may
// also be an array, whose first element is the tag.
json::Result<JvmManifestFile> read_manifest_file(json::Reader& r) {
  auto opened = r.begin_object_or_array("internally tagged enum JvmManifestFile");
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::optional<JvmManifestFile::Type> type;
  json::Value kept;
  if (*opened == json::Type::Object) {
    std::vector<json::Member> members;
    for (;;) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      if (**key == "type") {
        // A second tag is an error, not an override, so the chosen variant can't depend on which
        // of the two came last.
        if (type) return std::unexpected(r.duplicate_field("type"));
        auto t = read_type(r);
        if (!t) return std::unexpected(std::move(t.error()));
        type = *t;
        continue;
      }
      // The key is copied into an owned string before read_value moves the reader on.
      std::string name(**key);
      auto value = r.read_value();
      if (!value) return std::unexpected(std::move(value.error()));
      members.push_back({std::move(name), std::move(*value)});
    }
    // This can be decided only after the whole object was read, because the tag may be its last
    // key.
    if (!type) return std::unexpected(r.missing_field("type"));
    kept = json::Value::object(std::move(members));
  } else {
    std::vector<json::Value> items;
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    // An empty array has no tag, so it gives the same error as an object without "type".
    if (!*more) return std::unexpected(r.missing_field("type"));
    auto t = read_type(r);
    if (!t) return std::unexpected(std::move(t.error()));
    type = *t;
    for (;;) {
      auto next = r.next_element();
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next) break;
      auto value = r.read_value();
      if (!value) return std::unexpected(std::move(value.error()));
      items.push_back(std::move(*value));
    }
    kept = json::Value::array(std::move(items));
  }
  // The location is taken here, after the whole entry was consumed, and not where the offending
  // field stood.
  return read_variant_fields(*type, kept, r.location(), r.path());
}

using ManifestFiles = std::unordered_map<std::string, JvmManifestFile>;

json::Result<ManifestFiles> read_manifest_files(json::Reader& r) {
  ManifestFiles files;
  auto ok = json::read_map(r, [&](std::string path, json::Reader& f) -> json::Result<void> {
    auto file = read_manifest_file(f);
    if (!file) return std::unexpected(std::move(file.error()));
    // When a path occurs twice, the later entry replaces the earlier one.
    files.insert_or_assign(std::move(path), std::move(*file));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return files;
}

constexpr auto kManifestTable =
    json::table<JvmManifest>("JvmManifest", {}, json::field<&JvmManifest::files, json::Via<read_manifest_files>>("files"));

}  // namespace

// Three nested readers match the three levels of the document: platform, component, list of
// builds. An error in one build passes through each callback's return value and ends the whole
// read.
json::Result<JvmMetaManifest> read_jvm_meta_manifest(json::Source& source) {
  json::Reader r(source);
  JvmMetaManifest index;
  auto ok = json::read_map(r, [&](std::string platform, json::Reader& p) -> json::Result<void> {
    std::unordered_map<std::string, std::vector<JvmMetaManifestVariant>> components;
    auto read = json::read_map(p, [&](std::string component, json::Reader& c) -> json::Result<void> {
      std::vector<JvmMetaManifestVariant> builds;
      auto list = json::read_seq(c, [&](std::size_t, json::Reader& e) -> json::Result<void> {
        auto variant = json::read(e, kVariantTable);
        if (!variant) return std::unexpected(std::move(variant.error()));
        builds.push_back(std::move(*variant));
        return {};
      });
      if (!list) return list;
      // A component with an empty list is still stored, so users must test for that before taking
      // the first build, as install_vendor_jvm does.
      components.insert_or_assign(std::move(component), std::move(builds));
      return {};
    });
    if (!read) return read;
    // A repeated platform replaces the earlier map whole; the two sets of components are not
    // merged.
    index.insert_or_assign(std::move(platform), std::move(components));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return index;
}

json::Result<JvmManifest> read_jvm_manifest(json::Source& source) {
  json::Reader r(source);
  return json::read(r, kManifestTable);
}

// Serves a caller that already holds the bytes, such as install_vendor_jvm after its check of the
// manifest on disk. It uses the same table as the source overload, so both accept the same
// documents.
json::Result<JvmManifest> read_jvm_manifest(std::string_view bytes) {
  json::Reader r(bytes);
  return json::read(r, kManifestTable);
}

}  // namespace tessellark
