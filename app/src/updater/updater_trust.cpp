/*
 * Reads the update-trust record from JSON by means of a field table. The metadata address goes
 * through a reader of its own, which parses it as a URL and stores the parsed form, so a malformed
 * address fails the whole record.
 */
#include "updater/updater_trust.hpp"

#include <array>

#include "common/json/fields.hpp"
#include "common/url/url.hpp"

namespace halvenrod::app {
namespace {

// Kept serialised: the updater hands the text on as it stands.
json::Result<std::string> read_metadata_url(json::Reader& r) {
  auto text = r.read_string();
  if (!text) return text;
  auto parsed = url::parse(*text);
  if (!parsed) return std::unexpected(r.custom("invalid metadataUrl"));
  return std::string(parsed->href());
}

// With Deny a misspelt or extra key is an error and is not silently dropped.
constexpr auto kTrustTable = json::table<UpdaterTrust>(
    "UpdaterTrust", {.unknown = json::UnknownKeys::Deny},
    json::field<&UpdaterTrust::metadata_url, json::Via<read_metadata_url>>("metadataUrl"),
    json::field<&UpdaterTrust::public_key>("publicKey"),
    json::field<&UpdaterTrust::installed_sequence>("installedSequence"));

}  // namespace

json::Result<UpdaterTrust> read_updater_trust(std::string_view text) { return json::read_document(text, kTrustTable); }

}  // namespace halvenrod::app
