/*
 * Reads and writes the library list of a version: names, downloads, natives, rules and URL. Field
 * tables drive most of it, but a library download shares one JSON object with its path, so it is
 * read in two steps: own fields first, then the Download from the members left over. Writing
 * mirrors this by putting both sets of keys between one pair of braces. A path that is not valid
 * UTF-8 makes writing fail, and that error travels up through the downloads and the library to the
 * list.
 */
#include "tessellark/records/library.hpp"

#include "common/json/fields.hpp"
#include "common/text/utf8.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

// The view does not own its characters, so the text is copied before the reader moves on.
json::Result<std::string> read_path_text(json::Reader& r) {
  auto text = r.read_string_view("path string");
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

json::Result<std::optional<std::string>> read_path(json::Reader& r) {
  return json::OptionalOf<std::string, json::Via<read_path_text>>::read(r);
}

// An empty optional becomes null. Text is checked before anything is written, so a bad path adds
// no value to the output.
json::Result<void> write_path(json::Writer& w, const std::optional<std::string>& path) {
  if (!path) {
    w.null();
    return {};
  }
  // A path built from a file-system name need not be text.
  if (!halvenrod::text::is_valid_utf8(*path)) {
    return std::unexpected(json::Error{"", "path contains invalid UTF-8 characters"});
  }
  w.string(*path);
  return {};
}

// Its download's keys share the object.
constexpr auto kLibraryDownloadTable = json::table<VersionLibraryDownload>(
    "VersionLibraryDownload", {.unknown = json::UnknownKeys::Skip, .array_form = false},
    json::field<&VersionLibraryDownload::path, json::Via<read_path, write_path>>("path", json::Presence::Optional));

template <class V>
using MapOf = std::unordered_map<std::string, V>;

// The result is built aside and returned only if the whole map reads. A repeated key replaces the
// earlier value, so the last one in the input wins.
json::Result<MapOf<std::string>> read_natives(json::Reader& r) {
  MapOf<std::string> natives;
  auto ok = json::read_map(r, [&](std::string os, json::Reader& v) -> json::Result<void> {
    auto classifier = v.read_string();
    if (!classifier) return std::unexpected(std::move(classifier.error()));
    natives.insert_or_assign(std::move(os), std::move(*classifier));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return natives;
}

// Members come out in the order of the hash map, which is unspecified, so the output must not be
// compared byte by byte when there are several.
void write_natives(json::Writer& w, const MapOf<std::string>& natives) {
  w.begin_object();
  for (const auto& [os, classifier] : natives) w.key(os).string(classifier);
  w.end_object();
}

// A failing entry returns at once with the object still open, so the caller has to discard the
// text written so far.
json::Result<void> write_classifiers(json::Writer& w, const MapOf<VersionLibraryDownload>& classifiers) {
  w.begin_object();
  for (const auto& [name, d] : classifiers) {
    w.key(name);
    if (auto ok = write_library_download(w, d); !ok) return ok;
  }
  w.end_object();
  return {};
}

using LibraryDownloadCodec = json::Via<deserialize_library_download, write_library_download>;

constexpr auto kDownloadsTable = json::table<VersionLibraryDownloads>(
    "VersionLibraryDownloads", {},
    json::field<&VersionLibraryDownloads::artifact, json::OptionalOf<VersionLibraryDownload, LibraryDownloadCodec>,
                json::OmitEmpty>("artifact", json::Presence::Optional),
    json::field<&VersionLibraryDownloads::classifiers, json::Via<deserialize_classifier_map, write_classifiers>,
                json::OmitEmpty>("classifiers", json::Presence::Defaulted));

// The name has no OmitEmpty and is written for each library, while the other members disappear
// when empty. Downloads fall back to an empty record when absent; natives, rules and url become
// empty optionals.
constexpr auto kLibraryTable = json::table<VersionLibrary>(
    "VersionLibrary", {},
    json::field<&VersionLibrary::name, json::Via<read_gav_value, write_gav>>("name"),
    json::field<&VersionLibrary::downloads, json::Nested<kDownloadsTable>, json::OmitEmpty>(
        "downloads", json::Presence::Defaulted),
    json::field<&VersionLibrary::natives, json::OptionalOf<MapOf<std::string>, json::Via<read_natives, write_natives>>,
                json::OmitEmpty>("natives", json::Presence::Optional),
    json::field<&VersionLibrary::rules, json::Via<deserialize_rule_list, write_rule_list>, json::OmitEmpty>(
        "rules", json::Presence::Optional),
    json::field<&VersionLibrary::url, json::Codec<std::optional<std::string>>, json::OmitEmpty>(
        "url", json::Presence::Optional));

}  // namespace

json::Result<VersionLibraryDownload> deserialize_library_download(json::Reader& r) {
  VersionLibraryDownload d;
  FlattenedMembers kept;
  // With {"path":"a.jar","url":"u"}, path lands in d and url waits in kept.
  if (auto ok = detail::read_flattened(r, kLibraryDownloadTable, d, kept); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // This has to follow the first read, since kept is complete only when the object has closed.
  if (auto dl = json::store(d.download, detail::read_kept_download(r, kept)); !dl) {
    return std::unexpected(std::move(dl.error()));
  }
  return d;
}

// As with natives, a repeated classifier name keeps the later download, and one faulty download
// fails the whole map.
json::Result<std::unordered_map<std::string, VersionLibraryDownload>> deserialize_classifier_map(json::Reader& r) {
  std::unordered_map<std::string, VersionLibraryDownload> classifiers;
  auto ok = json::read_map(r, [&](std::string name, json::Reader& v) -> json::Result<void> {
    auto d = deserialize_library_download(v);
    if (!d) return std::unexpected(std::move(d.error()));
    classifiers.insert_or_assign(std::move(name), std::move(*d));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return classifiers;
}

json::Result<VersionLibraryDownloads> deserialize_library_downloads(json::Reader& r) {
  return json::read(r, kDownloadsTable);
}

// Reading starts from a complete VersionLibrary that the table then fills in. The literal is
// parsed once, on the first call, and dereferenced without a test, so it must remain a name that
// parse_gav accepts.
json::Result<VersionLibrary> deserialize_version_library(json::Reader& r) {
  // The name is required, so this stand-in never outlives a successful read.
  static const Gav kNoName = *parse_gav("unnamed:unnamed:0");
  return json::read(r, kLibraryTable, VersionLibrary{kNoName, {}, std::nullopt, std::nullopt, std::nullopt});
}

json::Result<std::vector<VersionLibrary>> read_library_list(json::Reader& r) {
  return json::ListOf<VersionLibrary, json::Via<deserialize_version_library>>::read(r);
}

// Here write_download adds its keys to the object already open, after path, so it must stay
// between begin_object and end_object.
json::Result<void> write_library_download(json::Writer& w, const VersionLibraryDownload& d) {
  w.begin_object();
  if (auto ok = json::write_fields(w, kLibraryDownloadTable, d); !ok) return ok;
  write_download(w, d.download);
  w.end_object();
  return {};
}

// Writing can use the table directly; reading goes through deserialize_version_library because it
// needs the starting value.
json::Result<void> write_library_list(json::Writer& w, const std::vector<VersionLibrary>& libraries) {
  return json::ListOf<VersionLibrary, json::Nested<kLibraryTable>>::write(w, libraries);
}

json::Result<void> serialize_libraries_entry(json::Writer& w, const std::vector<VersionLibrary>& libraries) {
  w.key("libraries");
  return write_library_list(w, libraries);
}

}  // namespace tessellark
