/*
 * Reads and writes downloads, either as objects of their own, as a map by name, or as keys mixed
 * into a parent's object. One table serves these forms, so a field added there reaches them all.
 * For the mixed form the parent passes the members it kept; the download's own are picked out,
 * rebuilt into an object and replayed through a second reader.
 */
#include "tessellark/records/download.hpp"

#include "common/json/fields.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

using HexCodec = json::Via<deserialize_hex_bytes, serialize_hex_bytes>;

constexpr auto kDownloadTable = json::table<Download>(
    "Download", {},
    json::field<&Download::url>("url"),
    json::field<&Download::size>("size", json::Presence::Optional),
    json::field<&Download::sha1, json::OptionalOf<HexBytes, HexCodec>>("sha1", json::Presence::Optional));

bool is_download_key(std::string_view key) {
  // An index at or past the number of keys means the key is not in the table.
  return json::field_index(kDownloadTable.spec(), key) < kDownloadTable.keys.size();
}

}  // namespace

json::Result<Download> deserialize_download(json::Reader& r) { return json::read(r, kDownloadTable); }

json::Result<Download> deserialize_flattened_download(const FlattenedMembers& kept) {
  // Only the download's own keys matter here; the others were kept by the parent and are
  // ignored, so they are not copied into the replayed object.
  std::vector<json::Member> own;
  for (const auto& member : kept.members) {
    if (is_download_key(member.first)) own.push_back(member);
  }
  // A named local, so that it outlives the reader built on it.
  json::Value object = json::Value::object(std::move(own));
  // Starts from the place and path recorded with the kept members, so the replay does not begin at
  // an empty position.
  json::Reader replay(object, kept.at, kept.path);
  Download d;
  if (auto ok = json::read_into(replay, kDownloadTable, d, {.unknown = json::UnknownKeys::Skip, .array_form = false});
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return d;
}

json::Result<Download> deserialize_download_content(const json::Value& value, json::Location at, std::string path) {
  json::Reader replay(value, at, std::move(path));
  return json::read(replay, kDownloadTable);
}

json::Result<DownloadMap> deserialize_download_map(json::Reader& r) {
  DownloadMap map;
  auto ok = json::read_map(r, [&](std::string name, json::Reader& v) -> json::Result<void> {
    auto d = deserialize_download(v);
    if (!d) return std::unexpected(std::move(d.error()));
    // A repeated name keeps the last download.
    map.insert_or_assign(std::move(name), std::move(*d));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return map;
}

// Writes fields without braces; the caller must have an object open, as write_version_asset_index
// does.
void write_download(json::Writer& w, const Download& d) { (void)json::write_fields(w, kDownloadTable, d); }

void write_download_map(json::Writer& w, const DownloadMap& downloads) {
  // An empty map still gives an object, with nothing in it.
  w.begin_object();
  for (const auto& [name, d] : downloads) {
    w.key(name);
    (void)json::write(w, kDownloadTable, d);
  }
  w.end_object();
}

void serialize_downloads_entry(json::Writer& w, const DownloadMap& downloads) {
  w.key("downloads");
  write_download_map(w, downloads);
}

}  // namespace tessellark
