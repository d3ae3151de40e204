/*
 * Downloads a server list packed in an envelope, checks it and refuses to step back to an older
 * list than the one accepted before. fetch_catalog drives the path: config check, download,
 * open_catalog_envelope with read_catalog on the payload, validate_catalog, then a comparison with
 * the state record in the data folder. That record holds a sequence and the SHA-256 of the
 * envelope, and it is rewritten only after the checks have passed. The readers settle form and the
 * validator settles content, so a parsed Catalog is not yet an accepted one. catalog_json turns an
 * accepted list into a JSON value.
 */
#include "core/catalog/catalog.hpp"

#include <array>
#include <set>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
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

// The position of a field here is the index that read_server switches on, so inserting or moving
// an entry means renumbering the cases too. "id" is 0 and "loaderVersion" is 10, which lands in
// the default branch.
constexpr std::array kServerFields = {
    json::Field{"id", json::Presence::Required},          json::Field{"name", json::Presence::Required},
    json::Field{"description", json::Presence::Required}, json::Field{"tag", json::Presence::Required},
    json::Field{"address", json::Presence::Required},     json::Field{"manifestUrl", json::Presence::Required},
    json::Field{"manifestSha256", json::Presence::Required}, json::Field{"releaseId", json::Presence::Required},
    json::Field{"playable", json::Presence::Required},    json::Field{"minecraft", json::Presence::Required},
    json::Field{"loaderVersion", json::Presence::Required},
};
constexpr json::RecordSpec kServerSpec{"Server", kServerFields, json::UnknownKeys::Deny, false};

// Same index contract with read_catalog: 0 to 2 are the numbers, and "servers", at 3, is the
// default case.
constexpr std::array kCatalogFields = {
    json::Field{"schema", json::Presence::Required},
    json::Field{"sequence", json::Presence::Required},
    json::Field{"expiresAt", json::Presence::Required},
    json::Field{"servers", json::Presence::Required},
};
constexpr json::RecordSpec kCatalogSpec{"Catalog", kCatalogFields, json::UnknownKeys::Deny, false};

constexpr std::array kStateFields = {
    json::Field{"sequence", json::Presence::Required},
    json::Field{"digest", json::Presence::Required},
};
// Unknown keys are skipped here, while the server and catalog records deny them, so a state file
// that carries additional keys still loads.
constexpr json::RecordSpec kStateSpec{"CatalogState", kStateFields, json::UnknownKeys::Skip, false};

// Element reader for the "servers" list in read_catalog. It checks types and presence, and parses
// the manifest address into a URL; lengths, character sets and duplicates wait for
// validate_catalog.
json::Result<Server> read_server(json::Reader& r) {
  Server s;
  auto ok = json::read_record(r, kServerSpec, [&](std::size_t i, json::Reader& fr) -> json::Result<void> {
    switch (i) {
      case 0: return store(s.id, fr.read_string());
      case 1: return store(s.name, fr.read_string());
      case 2: return store(s.description, fr.read_string());
      case 3: return store(s.tag, fr.read_string());
      case 4: return store(s.address, fr.read_string());
      case 5: return store(s.manifest_url, read_url(fr));
      case 6: return store(s.manifest_sha256, fr.read_string());
      case 7: return store(s.release_id, fr.read_string());
      case 8: return store(s.playable, fr.read_bool());
      case 9: return store(s.minecraft, fr.read_string());
      default: return store(s.loader_version, fr.read_string());
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return s;
}

// Accepts 1 to 255 bytes of ASCII letters, digits, '-', '.', ':', '[' and ']', which leaves room
// for a host, a port and a bracketed form such as [::1]:25565. Only length and character set are
// checked, not the structure.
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

// Accepts 1 to 64 bytes of lower-case ASCII letters, digits and '-': "home-2" passes, while
// "Home", "a/b", "a.b" and an empty id fail. Release ids are held to the same rule in
// validate_catalog.
bool is_valid_server_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::uint64_t unix_seconds_now() {
  const auto ns = platform::unix_time_now().count();
  // Integer division drops the fraction, so 1'999'999'999 ns gives 1. A clock before 1970 gives 0;
  // a negative count cast to unsigned would become a huge time and make catalogs look expired.
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000'000);
}

// Parses without judging: an expired catalog or one with two equal ids still comes back as a value
// from here.
json::Result<Catalog> read_catalog(std::string_view payload) {
  return json::read_document<Catalog>(payload, [](json::Reader& r) -> json::Result<Catalog> {
    Catalog c;
    auto ok = json::read_record(r, kCatalogSpec, [&](std::size_t i, json::Reader& fr) -> json::Result<void> {
      switch (i) {
        case 0: return store(c.schema, fr.read_u32());
        case 1: return store(c.sequence, fr.read_u64());
        case 2: return store(c.expires_at, fr.read_u64());
        default: return read_list(fr, c.servers, read_server);
      }
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return c;
  });
}

json::Result<CatalogState> read_catalog_state(std::string_view bytes) {
  return json::read_document<CatalogState>(bytes, [](json::Reader& r) -> json::Result<CatalogState> {
    CatalogState s;
    auto ok = json::read_record(r, kStateSpec, [&](std::size_t i, json::Reader& fr) -> json::Result<void> {
      if (i == 0) return store(s.sequence, fr.read_u64());
      return store(s.digest, fr.read_string());
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return s;
  });
}

// Writes exactly the two keys that kStateFields requires, so read_catalog_state can read the
// result back on the next fetch.
std::string write_catalog_state(const CatalogState& state) {
  std::string out;
  json::Writer(out).begin_object().key("sequence").u64(state.sequence).key("digest").string(state.digest).end_object();
  return out;
}

// The result is parsed but not yet validated; fetch_catalog passes it to validate_catalog before
// using it.
CoreResult<Catalog> open_catalog_envelope(const LauncherConfig& config, std::string_view envelope) {
  return open_envelope_as(config, envelope, read_catalog);
}

// Takes the time as an argument, so the expiry rule can be applied to any moment; the two-argument
// overload supplies the clock. It stops at the first broken rule, and an empty server list is
// accepted.
CoreResult<void> validate_catalog(const Catalog& catalog, const LauncherConfig& config, std::uint64_t now) {
  // The catalog is out of date from the very second in expires_at: with expires_at 1000, a now of
  // 999 passes and 1000 fails. A schema other than 1 gets the same message.
  if (catalog.schema != 1 || catalog.expires_at <= now) return std::unexpected(CoreError::invalid(kExpiredMessage));
  if (catalog.servers.size() > kMaxCatalogServers) return std::unexpected(CoreError::invalid(kTooManyServersMessage));
  // The set holds views into the strings of the catalog, which is const here and outlives the set.
  std::set<std::string_view> seen;
  for (const Server& s : catalog.servers) {
    if (!is_valid_server_id(s.id) || !is_valid_server_id(s.release_id)) {
      return std::unexpected(CoreError::invalid(kBadServerIdMessage));
    }
    // insert reports false in second when the id is already present, so one duplicate refuses the
    // whole catalog. Release ids may repeat.
    if (!seen.insert(s.id).second) return std::unexpected(CoreError::invalid(kBadCatalogMessage));
    if (!is_sha256_hex(s.manifest_sha256)) return std::unexpected(CoreError::invalid(kBadCatalogMessage));
    // The limits count bytes, not characters. In UTF-8 a Cyrillic letter takes two bytes, so a
    // name of 51 such letters is 102 bytes long and is refused.
    if (s.name.size() > 100 || s.description.size() > 1500) return std::unexpected(CoreError::invalid(kBadCatalogMessage));
    if (!is_valid_address(s.address)) return std::unexpected(CoreError::invalid(kBadCatalogMessage));
    // The error of this check is returned unchanged, unlike the fixed messages used above.
    if (auto ok = check_trusted_source(config, s.manifest_url); !ok) return ok;
  }
  return {};
}

CoreResult<void> validate_catalog(const Catalog& catalog, const LauncherConfig& config) {
  return validate_catalog(catalog, config, unix_seconds_now());
}

// The order of steps matters: a failure before the final write leaves the stored state as it was,
// so a refused catalog cannot raise the remembered sequence.
CoreResult<Catalog> fetch_catalog(const LauncherConfig& config, const std::filesystem::path& data_dir) {
  if (auto ok = validate_launcher_config(config); !ok) return std::unexpected(as_user_sentence(std::move(ok.error())));
  auto client = build_http_client();
  if (!client) return std::unexpected(as_user_sentence(std::move(client.error())));
  auto envelope = fetch_capped_or(*client, config.catalog_url, kCatalogUnavailableMessage);
  if (!envelope) return std::unexpected(as_user_sentence(std::move(envelope.error())));
  auto catalog = open_catalog_envelope(config, *envelope);
  if (!catalog) return std::unexpected(as_user_sentence(std::move(catalog.error())));
  if (auto ok = validate_catalog(*catalog, config); !ok) return std::unexpected(as_user_sentence(std::move(ok.error())));
  // The digest covers the envelope as downloaded, not the parsed catalog, so two envelopes with
  // equal content but different bytes count as different.
  const std::string digest = sha256_bytes_hex(*envelope);

  auto folder = open_install_folder(data_dir);
  if (!folder) return std::unexpected(as_user_sentence(std::move(folder.error())));
  // Only success matters here. The resolved path is dropped, because the read and the write below
  // take the folder and the name themselves.
  if (auto ok = resolve_in_folder(*folder, kCatalogStateFile); !ok) return std::unexpected(as_user_sentence(std::move(ok.error())));
  auto stored_bytes = read_file_in_folder(*folder, kCatalogStateFile);
  if (!stored_bytes) {
    CoreError e = std::move(stored_bytes.error());
    // A state file that exists but cannot be read answers with the system's own text.
    if (e.kind == CoreErrorKind::Io) return std::unexpected(CoreError::invalid(std::move(e.message)));
    return std::unexpected(as_user_sentence(std::move(e)));
  }
  // Without stored bytes there is nothing to compare with, so a valid catalog with any sequence is
  // accepted and becomes the baseline.
  if (*stored_bytes) {
    auto stored = read_catalog_state(**stored_bytes);
    // A damaged state record stops the fetch. Treating it as absent would drop the remembered
    // sequence and let an older catalog through.
    if (!stored) return std::unexpected(CoreError::invalid(stored.error().message));
    // With 7 stored, sequence 6 is refused and 8 is accepted; 7 is accepted if the digest matches
    // or if the stored digest is empty.
    const bool older = catalog->sequence < stored->sequence;
    const bool substituted =
        catalog->sequence == stored->sequence && !stored->digest.empty() && stored->digest != digest;
    if (older || substituted) return std::unexpected(CoreError::invalid(kCatalogRollbackMessage));
  }
  // Written even when the sequence is unchanged, which also fills in a digest that was empty in
  // the stored record.
  const std::string state = write_catalog_state({.sequence = catalog->sequence, .digest = digest});
  if (auto ok = write_file_atomic(*folder, kCatalogStateFile, state); !ok) {
    return std::unexpected(as_user_sentence(std::move(ok.error())));
  }
  return std::move(*catalog);
}

// The keys match kServerFields. The manifest address goes out as the URL parser writes it, so its
// spelling can differ from the downloaded text, for instance by a "/" after a bare host.
json::Value server_json(const Server& s) {
  using json::Value;
  return Value::object({
      {"id", Value::from_string(s.id)},
      {"name", Value::from_string(s.name)},
      {"description", Value::from_string(s.description)},
      {"tag", Value::from_string(s.tag)},
      {"address", Value::from_string(s.address)},
      {"manifestUrl", Value::from_string(std::string(s.manifest_url.href()))},
      {"manifestSha256", Value::from_string(s.manifest_sha256)},
      {"releaseId", Value::from_string(s.release_id)},
      {"playable", Value::from_bool(s.playable)},
      {"minecraft", Value::from_string(s.minecraft)},
      {"loaderVersion", Value::from_string(s.loader_version)},
  });
}

// "offline" is a constant here, not a field of Catalog. Since kCatalogSpec denies unknown keys,
// this output is not input for read_catalog.
json::Value catalog_json(const Catalog& catalog) {
  using json::Value;
  std::vector<Value> servers;
  servers.reserve(catalog.servers.size());
  for (const Server& s : catalog.servers) servers.push_back(server_json(s));
  return Value::object({
      {"schema", Value::from_u64(catalog.schema)},
      {"sequence", Value::from_u64(catalog.sequence)},
      {"expiresAt", Value::from_u64(catalog.expires_at)},
      {"servers", Value::array(std::move(servers))},
      {"offline", Value::from_bool(false)},
  });
}

}  // namespace halvenrod::core
