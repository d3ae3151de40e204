#pragma once
// The signed pack manifest of one server release, its rules and freshness checks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/url/url.hpp"
#include "core/catalog/catalog.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"

namespace halvenrod::core {

inline constexpr std::uint64_t kMaxPackFileSize = 2147483648ULL;
inline constexpr std::uint64_t kMaxPackSize = 68719476736ULL;
inline constexpr std::size_t kMaxPackFiles = 10000;

inline constexpr std::string_view kUnsupportedPackMessage = "Версия игры или формат сборки не поддерживается";
inline constexpr std::string_view kBadPackFileMessage = "Недопустимый файл в составе сборки";
inline constexpr std::string_view kBadModsFileMessage = "Папка mods содержит недопустимый файл";
inline constexpr std::string_view kBadShaderPackMessage = "Некорректный архив шейдеров";
inline constexpr std::string_view kPackTooLargeMessage = "Слишком большая сборка";
inline constexpr std::string_view kFileFolderClashMessage = "Файл и папка имеют одинаковый путь";
inline constexpr std::string_view kBadManifestHashMessage = "Некорректный хеш манифеста";
inline constexpr std::string_view kManifestRollbackMessage = "Сервер предложил устаревший или подменённый выпуск сборки";
inline constexpr std::string_view kManifestUnavailableMessage =
    "Не удалось получить список файлов сборки. Проверь интернет и нажми «Повторить запуск».";
inline constexpr std::string_view kManifestMismatchMessage = "Манифест сборки не соответствует каталогу";
inline constexpr std::string_view kBadReleaseIdMessage = "Неверный идентификатор версии сборки";

enum class FilePolicy : std::uint8_t { Managed, Seed };

std::string_view to_string(FilePolicy policy);  // "managed", "seed"

struct PackFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  url::Url url;
  FilePolicy policy = FilePolicy::Managed;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string server_id;
  std::string release_id;
  std::uint64_t sequence = 0;
  std::uint64_t expires_at = 0;
  std::string minecraft;
  std::string loader;
  std::string loader_version;
  std::vector<PackFile> files;
};

// Readers (object or array form, unknown and repeated keys refused).
json::Result<FilePolicy> read_file_policy(json::Reader& r);
json::Result<PackFile> read_pack_file(json::Reader& r);
// One Manifest value at the reader's position (for records that nest a manifest).
json::Result<Manifest> read_manifest(json::Reader& r);
// A whole document: the manifest, then only white space.
json::Result<Manifest> read_manifest(std::string_view payload);

// Compact JSON, keys in record order, "url" as its text and "policy" as its string.
void write_manifest(json::Writer& w, const Manifest& manifest);
std::string write_manifest(const Manifest& manifest);

// open_envelope, then the payload read as a Manifest (Json kind when it is not one).
CoreResult<Manifest> open_manifest_envelope(const LauncherConfig& config, std::string_view envelope);

// Content rules; only the configuration's trusted download origins are used.
CoreResult<void> validate_manifest(const Manifest& manifest, const LauncherConfig& config);

// Configuration, schema and expiry (`now` in Unix seconds), the content rules, and the hash form.
CoreResult<void> check_manifest_current(const LauncherConfig& config, const Manifest& manifest,
                                        std::string_view manifest_hash, std::uint64_t now);
CoreResult<void> check_manifest_current(const LauncherConfig& config, const Manifest& manifest,
                                        std::string_view manifest_hash);

// The release already installed in an instance; absent state reads as sequence 0, empty hash.
struct InstalledRelease {
  std::uint64_t sequence = 0;
  std::string manifest_hash;
};

CoreResult<void> check_manifest_rollback(const InstalledRelease& installed, const Manifest& manifest,
                                         std::string_view manifest_hash);

struct FetchedManifest {
  std::string text;  // the envelope exactly as downloaded
  Manifest manifest;
  std::string hash;  // lower-case hex SHA-256 of `text`
};

// Downloads the manifest of a catalog entry, checks the pinned hash before opening the
// envelope, and binds it to the entry's ids. Failures are the Invalid kind with the final text.
CoreResult<FetchedManifest> fetch_pack_manifest(const LauncherConfig& config, const Server& server);

}  // namespace halvenrod::core
