/*
 * Parses the updater's trust record from JSON through a single field table. Unknown keys are
 * denied and the array form is switched off; the metadata address goes through UrlCodec, so
 * callers get a parsed URL.
 */
#include "core/launcher_update/updater_trust.hpp"

#include "common/json/fields.hpp"
#include "core/config/record_fields.hpp"

namespace halvenrod::core {
namespace {

constexpr auto kTrustTable = json::table<UpdaterTrust>(
    "UpdaterTrust", {.unknown = json::UnknownKeys::Deny, .array_form = false},
    json::field<&UpdaterTrust::metadata_url, UrlCodec>("metadataUrl"),
    json::field<&UpdaterTrust::public_key>("publicKey"),
    json::field<&UpdaterTrust::installed_sequence>("installedSequence"));

}  // namespace

json::Result<UpdaterTrust> read_updater_trust(std::string_view text) { return json::read_document(text, kTrustTable); }

}  // namespace halvenrod::core
