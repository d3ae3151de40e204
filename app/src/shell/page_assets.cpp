/*
 * Finds an embedded page file by its exact path, unpacks it into a string and derives a content
 * type from the end of the path.
 */
#include "shell/page_assets.hpp"

#include <brotli/decode.h>

namespace halvenrod::app {

const PageAsset* find_page_asset(std::string_view path) {
  for (const auto& asset : page_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::optional<std::string> decompress_asset(const PageAsset& asset) {
  std::string out(asset.original_size, '\0');
  std::size_t decoded = out.size();
  // `decoded` goes in as the room in `out` and comes back as the bytes written. A stream that
  // unpacks to more than `original_size` fails for lack of room; a shorter one is caught by the
  // comparison.
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.original_size) {
    return std::nullopt;
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".png", "image/png"},                 {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},              {".woff2", "font/woff2"},
      {".woff", "font/woff"},                {".ttf", "font/ttf"},
  };
  // Each suffix carries its dot, so "/a.json" does not match ".js". Matching is case-sensitive:
  // "/A.PNG" falls through to the generic type.
  for (const auto& t : kTypes) {
    if (path.ends_with(t.suffix)) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace halvenrod::app
