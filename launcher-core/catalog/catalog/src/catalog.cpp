/*
 * Reads, checks and fetches the signed server catalog, and keeps a small state file so that an
 * older or swapped catalog is refused later. fetch_catalog runs the whole path: configuration,
 * download, envelope, content rules, comparison with the stored state, then an atomic write of the
 * new state. That order matters, because a catalog refused at any step leaves the state file as it
 * was. The field tables describe the JSON once and serve both reading and writing.
 */
#include "core/catalog/catalog.hpp"

#include <array>
#include <optional>
#include <set>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "core/config/config_checks.hpp"
#include "core/config/record_fields.hpp"
#include "core/digest/sha256.hpp"
#include "core/envelope/envelope.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/clock.hpp"

namespace halvenrod::core {
namespace {

// A key not listed here makes the whole catalog unreadable, so a new field must be added to this
// table before any catalog carries it. The order of the fields is also the order of the keys
// written for the page.
constexpr auto kServerTable = json::table<Server>(
    "Server", {.unknown = json::UnknownKeys::Deny, .array_form = false},
    json::field<&Server::id>("id"),
    json::field<&Server::name>("name"),
    json::field<&Server::description>("description"),
    json::field<&Server::tag>("tag"),
    json::field<&Server::address>("address"),
    json::field<&Server::manifest_url, UrlCodec>("manifestUrl"),
    json::field<&Server::manifest_sha256>("manifestSha256"),
    json::field<&Server::release_id>("releaseId"),
    json::field<&Server::playable>("playable"),
    json::field<&Server::minecraft>("minecraft"),
    json::field<&Server::loader_version>("loaderVersion"));

constexpr auto kCatalogTable = json::table<Catalog>(
    "Catalog", {.unknown = json::UnknownKeys::Deny, .array_form = false},
    json::field<&Catalog::schema>("schema"),
    json::field<&Catalog::sequence>("sequence"),
    json::field<&Catalog::expires_at>("expiresAt"),
    json::field<&Catalog::servers, json::ListOf<Server, json::Nested<kServerTable>>>("servers"));

// Unlike the catalog, the state skips unknown keys, so a file with additional fields still
// protects against rollback instead of counting as damaged.
constexpr auto kStateTable = json::table<CatalogState>(
    "CatalogState", {.unknown = json::UnknownKeys::Skip, .array_form = false},
    json::field<&CatalogState::sequence>("sequence"),
    json::field<&CatalogState::digest>("digest"));

// Checks length and characters only, not the shape of the address. Brackets and colons are allowed
// for forms such as "[2001:db8::1]:25565"; spaces, slashes and non-ASCII bytes are refused.
bool is_valid_address(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_valid_server_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::uint64_t unix_seconds_now() {
  const auto ns = platform::unix_time_now().count();
  // The count is in nanoseconds and is cut down to whole seconds, so 1,999,999,999 gives 1.
  // Without the test, a negative count would turn into a huge unsigned time and make catalogs look
  // expired.
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000'000);
}

json::Result<Catalog> read_catalog(std::string_view payload) { return json::read_document(payload, kCatalogTable); }

json::Result<CatalogState> read_catalog_state(std::string_view bytes) { return json::read_document(bytes, kStateTable); }

std::string write_catalog_state(const CatalogState& state) { return json::write_document(kStateTable, state); }

CoreResult<Catalog> open_catalog_envelope(const LauncherConfig& config, std::string_view envelope) {
  return open_envelope_as(config, envelope, read_catalog);
}

CoreResult<void> validate_catalog(const Catalog& catalog, const LauncherConfig& config, std::uint64_t now) {
  // The expiry second itself is already too late: with now at 1800000000, an expiry of 1800000001
  // is the earliest that passes.
  if (catalog.schema != 1 || catalog.expires_at <= now) return std::unexpected(CoreError::invalid(kExpiredMessage));
  if (catalog.servers.size() > kMaxCatalogServers) return std::unexpected(CoreError::invalid(kTooManyServersMessage));
  // Holds views into the catalog's own strings, which stay unchanged and outlive the set.
  std::set<std::string_view> seen;
  for (const Server& s : catalog.servers) {
    // Release ids follow the same spelling rule, but only server ids must be unique.
    if (!is_valid_server_id(s.id) || !is_valid_server_id(s.release_id)) {
      return std::unexpected(CoreError::invalid(kBadServerIdMessage));
    }
    if (!seen.insert(s.id).second) return std::unexpected(CoreError::invalid(kBadCatalogMessage));
    if (!is_sha256_hex(s.manifest_sha256)) return std::unexpected(CoreError::invalid(kBadCatalogMessage));
    // Limits are in bytes, so a Cyrillic letter counts as two in UTF-8 and 50 of them fill a name.
    if (s.name.size() > 100 || s.description.size() > 1500) return std::unexpected(CoreError::invalid(kBadCatalogMessage));
    if (!is_valid_address(s.address)) return std::unexpected(CoreError::invalid(kBadCatalogMessage));
    if (auto ok = check_trusted_source(config, s.manifest_url); !ok) return ok;
  }
  return {};
}

CoreResult<void> validate_catalog(const Catalog& catalog, const LauncherConfig& config) {
  return validate_catalog(catalog, config, unix_seconds_now());
}

CoreResult<Catalog> fetch_catalog(const LauncherConfig& config, const std::filesystem::path& data_dir) {
  // Checked before the client is built, so a refused configuration causes no network traffic.
  if (auto ok = validate_launcher_config(config); !ok) return std::unexpected(as_user_sentence(std::move(ok.error())));
  auto client = build_http_client();
  if (!client) return std::unexpected(as_user_sentence(std::move(client.error())));
  auto envelope = fetch_capped_or(*client, config.catalog_url, kCatalogUnavailableMessage);
  if (!envelope) return std::unexpected(as_user_sentence(std::move(envelope.error())));
  auto catalog = open_catalog_envelope(config, *envelope);
  if (!catalog) return std::unexpected(as_user_sentence(std::move(catalog.error())));
  if (auto ok = validate_catalog(*catalog, config); !ok) return std::unexpected(as_user_sentence(std::move(ok.error())));
  // Taken over the whole envelope, not just the payload, so added white space or a new signature
  // also counts as a different catalog.
  const std::string digest = sha256_bytes_hex(*envelope);

  auto folder = open_install_folder(data_dir);
  if (!folder) return std::unexpected(as_user_sentence(std::move(folder.error())));
  // Called for its error alone; the resolved path is not used, since the calls below take the
  // relative name again.
  if (auto ok = resolve_in_folder(*folder, kCatalogStateFile); !ok) return std::unexpected(as_user_sentence(std::move(ok.error())));
  auto stored_bytes = read_file_in_folder(*folder, kCatalogStateFile);
  if (!stored_bytes) {
    CoreError e = std::move(stored_bytes.error());
    // A state file that exists but cannot be read answers with the system's own text.
    if (e.kind == CoreErrorKind::Io) {
      return std::unexpected(CoreError::invalid(e.message).with_detail("reading " + std::string(kCatalogStateFile)));
    }
    return std::unexpected(as_user_sentence(std::move(e)));
  }
  // A damaged state reads as absent: deleting it would have the same effect, so this
  // weakens nothing, and the verified catalog below writes a good one in its place.
  std::optional<CatalogState> stored;
  // The inner optional is empty when there is no state file yet, as on a first run.
  if (*stored_bytes) {
    if (auto read = read_catalog_state(**stored_bytes)) stored = std::move(*read);
  }
  if (stored) {
    // With 5 stored, sequence 4 is older, 5 passes only with the same digest, and 6 passes with
    // any. An empty stored digest accepts any bytes at its own sequence, and the write below then
    // fills it in.
    const bool older = catalog->sequence < stored->sequence;
    const bool substituted =
        catalog->sequence == stored->sequence && !stored->digest.empty() && stored->digest != digest;
    if (older || substituted) return std::unexpected(CoreError::invalid(kCatalogRollbackMessage));
  }
  const std::string state = write_catalog_state({.sequence = catalog->sequence, .digest = digest});
  // A failed write fails the whole fetch, so no catalog is handed out unless its sequence has been
  // recorded.
  if (auto ok = write_file_atomic(*folder, kCatalogStateFile, state); !ok) {
    return std::unexpected(as_user_sentence(std::move(ok.error())));
  }
  return std::move(*catalog);
}

// The page's forms come from the catalog's own tables, so a key is named in one place.
json::Value server_json(const Server& s) {
  // Goes through text and back to reuse the table; if the text did not parse, the answer would be
  // a default value and not an error.
  return json::parse(json::write_document(kServerTable, s)).value_or(json::Value());
}

json::Value catalog_json(const Catalog& catalog) {
  std::string text;
  // The object is opened by hand so that "offline" can be added after the table's fields in the
  // same object.
  json::Writer w(text);
  w.begin_object();
  (void)json::write_fields(w, kCatalogTable, catalog);
  w.key("offline").boolean(false);
  w.end_object();
  return json::parse(text).value_or(json::Value());
}

}  // namespace halvenrod::core
