#pragma once
// The signed server catalog, its content rules and the anti-rollback state kept beside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/value.hpp"
#include "common/url/url.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kCatalogStateFile = ".halvenrod/catalog-state.json";
inline constexpr std::size_t kMaxCatalogServers = 100;

inline constexpr std::string_view kExpiredMessage = "Манифест устарел или не поддерживается. Проверь время на компьютере";
inline constexpr std::string_view kTooManyServersMessage = "Слишком много серверов";
inline constexpr std::string_view kBadServerIdMessage = "Неверный идентификатор сервера";
inline constexpr std::string_view kBadCatalogMessage = "Некорректный каталог серверов";
inline constexpr std::string_view kCatalogUnavailableMessage =
    "Не удалось получить каталог сборок. Файловый сервис недоступен";
inline constexpr std::string_view kCatalogRollbackMessage = "Каталог серверов устарел или был изменён";

struct Server {
  std::string id;
  std::string name;
  std::string description;
  std::string tag;
  std::string address;
  url::Url manifest_url;
  std::string manifest_sha256;
  std::string release_id;
  bool playable = false;
  std::string minecraft;
  std::string loader_version;
};

struct Catalog {
  std::uint32_t schema = 0;
  std::uint64_t sequence = 0;
  std::uint64_t expires_at = 0;
  std::vector<Server> servers;
};

struct CatalogState {
  std::uint64_t sequence = 0;
  std::string digest;
};

// 1..64 bytes of "a"-"z", "0"-"9" and "-".
bool is_valid_server_id(std::string_view id);

// Current Unix time in whole seconds; a clock before 1970 reads as 0.
std::uint64_t unix_seconds_now();

json::Result<Catalog> read_catalog(std::string_view payload);
json::Result<CatalogState> read_catalog_state(std::string_view bytes);
// {"sequence":n,"digest":"..."}, compact.
std::string write_catalog_state(const CatalogState& state);

// open_envelope, then the payload read as a Catalog (Json kind when it is not one).
CoreResult<Catalog> open_catalog_envelope(const LauncherConfig& config, std::string_view envelope);

// The catalog's content rules, in order; `now` in Unix seconds.
CoreResult<void> validate_catalog(const Catalog& catalog, const LauncherConfig& config, std::uint64_t now);
CoreResult<void> validate_catalog(const Catalog& catalog, const LauncherConfig& config);

// Downloads, verifies and checks the catalog against the stored anti-rollback state, which it
// then updates. Every failure is the Invalid kind carrying the final text for the page.
// Callers hold the operation lock, so one load at a time touches the state file.
CoreResult<Catalog> fetch_catalog(const LauncherConfig& config, const std::filesystem::path& data_dir);

// The page's JSON form of a server and of the whole catalog (with "offline": false).
json::Value server_json(const Server& server);
json::Value catalog_json(const Catalog& catalog);

}  // namespace halvenrod::core
