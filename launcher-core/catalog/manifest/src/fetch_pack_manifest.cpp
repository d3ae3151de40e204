#include <utility>

#include "core/digest/sha256.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "core/manifest/manifest.hpp"

namespace halvenrod::core {

CoreResult<FetchedManifest> fetch_pack_manifest(const LauncherConfig& config, const Server& server) {
  auto as_text = [](CoreError e) { return std::unexpected(as_user_sentence(std::move(e))); };
  auto client = build_http_client();
  if (!client) return as_text(std::move(client.error()));
  auto text = fetch_capped_or(*client, server.manifest_url, kManifestUnavailableMessage);
  if (!text) return as_text(std::move(text.error()));

  // The catalog pins the exact bytes; nothing else is looked at before they match.
  std::string hash = sha256_bytes_hex(*text);
  if (hash != server.manifest_sha256) return std::unexpected(CoreError::invalid(kManifestMismatchMessage));

  auto manifest = open_manifest_envelope(config, *text);
  if (!manifest) return as_text(std::move(manifest.error()));
  if (manifest->server_id != server.id || manifest->release_id != server.release_id) {
    return std::unexpected(CoreError::invalid(kBadReleaseIdMessage));
  }
  return FetchedManifest{.text = std::move(*text), .manifest = std::move(*manifest), .hash = std::move(hash)};
}

}  // namespace halvenrod::core
