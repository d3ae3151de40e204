#pragma once
// The page's files, Brotli-compressed into the executable at build time, and how they are
// answered: content type, the content-security policy on every answer.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvenrod::app {

struct PageAsset {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

// The generated table linked into the executable.
std::span<const PageAsset> page_assets();

const PageAsset* find_page_asset(std::string_view path);
// The original bytes; nullopt when the embedded data is damaged.
std::optional<std::string> decompress_asset(const PageAsset& asset);
std::string_view content_type_for(std::string_view path);

// Sent with every page answer. connect-src admits only the IPC scheme: the page talks to the
// native side through the bridge, never over the network.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data:; "
    "connect-src ipc:; font-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'";

}  // namespace halvenrod::app
