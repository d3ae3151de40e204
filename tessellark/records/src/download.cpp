#include "tessellark/records/download.hpp"

#include "common/json/record.hpp"
#include "record_support.hpp"

namespace tessellark {
namespace json = halvenrod::json;
namespace {

constexpr json::Field kDownloadFields[] = {
    {"url", json::Presence::Required},
    {"size", json::Presence::Optional},
    {"sha1", json::Presence::Optional},
};
constexpr json::RecordSpec kDownload{"Download", kDownloadFields};

json::Result<Download> read_download(json::Reader& r, const json::RecordSpec& spec) {
  Download d;
  auto ok = json::read_record(r, spec, [&](std::size_t field, json::Reader& v) -> json::Result<void> {
    switch (field) {
      case 0:
        return detail::read_text(v, d.url);
      case 1:
        return detail::read_optional_u32(v, d.size);
      default:
        return json::read_optional(v, d.sha1, deserialize_hex_bytes);
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return d;
}

bool is_download_key(std::string_view key) { return key == "url" || key == "size" || key == "sha1"; }

}  // namespace

json::Result<Download> deserialize_download(json::Reader& r) { return read_download(r, kDownload); }

json::Result<Download> deserialize_flattened_download(const FlattenedMembers& kept) {
  // Only the download's own keys matter here; the others were kept by the parent and are
  // ignored, so they are not copied into the replayed object.
  std::vector<json::Member> own;
  for (const auto& member : kept.members) {
    if (is_download_key(member.first)) own.push_back(member);
  }
  json::Value object = json::Value::object(std::move(own));
  json::Reader replay(object, kept.at, kept.path);
  static constexpr json::RecordSpec kFlattened{"Download", kDownloadFields, json::UnknownKeys::Skip, false};
  return read_download(replay, kFlattened);
}

json::Result<Download> deserialize_download_content(const json::Value& value, json::Location at, std::string path) {
  json::Reader replay(value, at, std::move(path));
  return read_download(replay, kDownload);
}

json::Result<DownloadMap> deserialize_download_map(json::Reader& r) {
  DownloadMap map;
  auto ok = json::read_map(r, [&](std::string name, json::Reader& v) -> json::Result<void> {
    auto d = deserialize_download(v);
    if (!d) return std::unexpected(std::move(d.error()));
    map.insert_or_assign(std::move(name), std::move(*d));
    return {};
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return map;
}

void write_download(json::Writer& w, const Download& d) {
  w.key("url").string(d.url);
  w.key("size");
  if (d.size) {
    w.u64(*d.size);
  } else {
    w.null();
  }
  w.key("sha1");
  if (d.sha1) {
    serialize_hex_bytes(w, *d.sha1);
  } else {
    w.null();
  }
}

void serialize_downloads_entry(json::Writer& w, const DownloadMap& downloads) {
  w.key("downloads").begin_object();
  for (const auto& [name, d] : downloads) {
    w.key(name).begin_object();
    write_download(w, d);
    w.end_object();
  }
  w.end_object();
}

}  // namespace tessellark
