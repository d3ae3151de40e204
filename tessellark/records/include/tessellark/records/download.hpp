#pragma once
// One file the game-install library can fetch: {"url", "size", "sha1"}, and the
// "downloads" map of a version document.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "tessellark/records/hex_bytes.hpp"

namespace tessellark {

struct Download {
  std::string url;
  std::optional<std::uint32_t> size;
  std::optional<HexBytes> sha1;
  friend bool operator==(const Download&, const Download&) = default;
};

using DownloadMap = std::unordered_map<std::string, Download>;

// A Download as a JSON value of its own: an object, or the array [url, size, sha1].
halvenrod::json::Result<Download> deserialize_download(halvenrod::json::Reader& r);

// The members a parent record collected from its own object without claiming them, in
// input order. Errors carry `at` (where the parent object closed) and paths below `path`.
struct FlattenedMembers {
  std::vector<halvenrod::json::Member> members;
  halvenrod::json::Location at;
  std::string path;
};
// Takes "url", "size" and "sha1" from the collected members; the rest is ignored.
halvenrod::json::Result<Download> deserialize_flattened_download(const FlattenedMembers& kept);

// A Download from a value buffered before its kind was known (object or array form).
halvenrod::json::Result<Download> deserialize_download_content(const halvenrod::json::Value& value,
                                                               halvenrod::json::Location at, std::string path);

// The value of "downloads": an object of name to Download; a repeated name keeps the later entry.
halvenrod::json::Result<DownloadMap> deserialize_download_map(halvenrod::json::Reader& r);

// Writes "url", "size", "sha1" into an object the caller opened (unknown values as null).
void write_download(halvenrod::json::Writer& w, const Download& d);
// The value of "downloads": the whole map, in the map's iteration order.
void write_download_map(halvenrod::json::Writer& w, const DownloadMap& downloads);
// Writes the member "downloads".
void serialize_downloads_entry(halvenrod::json::Writer& w, const DownloadMap& downloads);

}  // namespace tessellark
