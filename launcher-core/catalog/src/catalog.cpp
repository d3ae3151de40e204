#include "core/catalog/catalog.hpp"

#include <array>
#include <set>
#include <utility>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/writer.hpp"
#include "core/config/config_checks.hpp"
#include "core/digest/sha256.hpp"
#include "core/envelope/envelope.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/clock.hpp"

namespace halvenrod::core {
namespace {

constexpr std::array kServerFields = {
    json::Field{"id", json::Presence::Required},          json::Field{"name", json::Presence::Required},
    json::Field{"description", json::Presence::Required}, json::Field{"tag", json::Presence::Required},
    json::Field{"address", json::Presence::Required},     json::Field{"manifestUrl", json::Presence::Required},
    json::Field{"manifestSha256", json::Presence::Required}, json::Field{"releaseId", json::Presence::Required},
    json::Field{"playable", json::Presence::Required},    json::Field{"minecraft", json::Presence::Required},
    json::Field{"loaderVersion", json::Presence::Required},
};
constexpr json::RecordSpec kServerSpec{"Server", kServerFields, json::UnknownKeys::Deny, false};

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
constexpr json::RecordSpec kStateSpec{"CatalogState", kStateFields, json::UnknownKeys::Skip, false};

template <class T>
json::Result<void> assign(json::Result<T> v, T& out) {
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}

json::Result<url::Url> read_url(json::Reader& r) {
  auto text = r.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = url::parse(*text);
  if (!parsed) return std::unexpected(r.invalid_value(json::found::string(*text), url::describe(parsed.error())));
  return std::move(*parsed);
}

json::Result<Server> read_server(json::Reader& r) {
  Server s;
  auto ok = json::read_record(r, kServerSpec, [&](std::size_t i, json::Reader& fr) -> json::Result<void> {
    switch (i) {
      case 0: return assign(fr.read_string(), s.id);
      case 1: return assign(fr.read_string(), s.name);
      case 2: return assign(fr.read_string(), s.description);
      case 3: return assign(fr.read_string(), s.tag);
      case 4: return assign(fr.read_string(), s.address);
      case 5: return assign(read_url(fr), s.manifest_url);
      case 6: return assign(fr.read_string(), s.manifest_sha256);
      case 7: return assign(fr.read_string(), s.release_id);
      case 8: return assign(fr.read_bool(), s.playable);
      case 9: return assign(fr.read_string(), s.minecraft);
      default: return assign(fr.read_string(), s.loader_version);
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return s;
}

bool is_lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_valid_address(std::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

CoreError invalid(std::string_view sentence) { return CoreError::invalid(std::string(sentence)); }

// fetch_catalog answers with final texts: user_message of every lower-layer error.
CoreError as_text(CoreError e) { return CoreError::invalid(user_message(std::move(e))); }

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
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000'000);
}

json::Result<Catalog> read_catalog(std::string_view payload) {
  return json::read_document<Catalog>(payload, [](json::Reader& r) -> json::Result<Catalog> {
    Catalog c;
    auto ok = json::read_record(r, kCatalogSpec, [&](std::size_t i, json::Reader& fr) -> json::Result<void> {
      switch (i) {
        case 0: return assign(fr.read_u32(), c.schema);
        case 1: return assign(fr.read_u64(), c.sequence);
        case 2: return assign(fr.read_u64(), c.expires_at);
        default:
          return json::read_seq(fr, [&](std::size_t, json::Reader& er) -> json::Result<void> {
            auto s = read_server(er);
            if (!s) return std::unexpected(std::move(s.error()));
            c.servers.push_back(std::move(*s));
            return {};
          });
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
      if (i == 0) return assign(fr.read_u64(), s.sequence);
      return assign(fr.read_string(), s.digest);
    });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return s;
  });
}

std::string write_catalog_state(const CatalogState& state) {
  std::string out;
  json::Writer(out).begin_object().key("sequence").u64(state.sequence).key("digest").string(state.digest).end_object();
  return out;
}

CoreResult<Catalog> open_catalog_envelope(const LauncherConfig& config, std::string_view envelope) {
  auto payload = open_envelope(config, envelope);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto catalog = read_catalog(*payload);
  if (!catalog) return std::unexpected(CoreError::json(catalog.error().text()));
  return std::move(*catalog);
}

CoreResult<void> validate_catalog(const Catalog& catalog, const LauncherConfig& config, std::uint64_t now) {
  if (catalog.schema != 1 || catalog.expires_at <= now) return std::unexpected(invalid(kExpiredMessage));
  if (catalog.servers.size() > kMaxCatalogServers) return std::unexpected(invalid(kTooManyServersMessage));
  std::set<std::string_view> seen;
  for (const Server& s : catalog.servers) {
    if (!is_valid_server_id(s.id) || !is_valid_server_id(s.release_id)) {
      return std::unexpected(invalid(kBadServerIdMessage));
    }
    if (!seen.insert(s.id).second) return std::unexpected(invalid(kBadCatalogMessage));
    if (!is_lower_hex_digest(s.manifest_sha256)) return std::unexpected(invalid(kBadCatalogMessage));
    if (s.name.size() > 100 || s.description.size() > 1500) return std::unexpected(invalid(kBadCatalogMessage));
    if (!is_valid_address(s.address)) return std::unexpected(invalid(kBadCatalogMessage));
    if (auto ok = check_trusted_source(config, s.manifest_url); !ok) return ok;
  }
  return {};
}

CoreResult<void> validate_catalog(const Catalog& catalog, const LauncherConfig& config) {
  return validate_catalog(catalog, config, unix_seconds_now());
}

CoreResult<Catalog> fetch_catalog(const LauncherConfig& config, const std::filesystem::path& data_dir) {
  if (auto ok = validate_launcher_config(config); !ok) return std::unexpected(as_text(std::move(ok.error())));
  auto client = build_http_client();
  if (!client) return std::unexpected(as_text(std::move(client.error())));
  auto envelope = fetch_capped_or(*client, config.catalog_url, kCatalogUnavailableMessage);
  if (!envelope) return std::unexpected(as_text(std::move(envelope.error())));
  auto catalog = open_catalog_envelope(config, *envelope);
  if (!catalog) return std::unexpected(as_text(std::move(catalog.error())));
  if (auto ok = validate_catalog(*catalog, config); !ok) return std::unexpected(as_text(std::move(ok.error())));
  const std::string digest = sha256_bytes_hex(*envelope);

  auto folder = open_install_folder(data_dir);
  if (!folder) return std::unexpected(as_text(std::move(folder.error())));
  if (auto ok = resolve_in_folder(*folder, kCatalogStateFile); !ok) return std::unexpected(as_text(std::move(ok.error())));
  auto stored_bytes = read_file_in_folder(*folder, kCatalogStateFile);
  if (!stored_bytes) {
    CoreError e = std::move(stored_bytes.error());
    // A state file that exists but cannot be read answers with the system's own text.
    if (e.kind == CoreErrorKind::Io) return std::unexpected(CoreError::invalid(std::move(e.message)));
    return std::unexpected(as_text(std::move(e)));
  }
  if (*stored_bytes) {
    auto stored = read_catalog_state(**stored_bytes);
    if (!stored) return std::unexpected(CoreError::invalid(stored.error().message));
    const bool older = catalog->sequence < stored->sequence;
    const bool substituted =
        catalog->sequence == stored->sequence && !stored->digest.empty() && stored->digest != digest;
    if (older || substituted) return std::unexpected(invalid(kCatalogRollbackMessage));
  }
  const std::string state = write_catalog_state({.sequence = catalog->sequence, .digest = digest});
  if (auto ok = write_file_atomic(*folder, kCatalogStateFile, state); !ok) {
    return std::unexpected(as_text(std::move(ok.error())));
  }
  return std::move(*catalog);
}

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
