#include "core/manifest/manifest.hpp"

#include <array>
#include <unordered_set>
#include <utility>

#include "core/config/config_checks.hpp"
#include "core/config/record_fields.hpp"
#include "core/digest/sha256.hpp"
#include "core/envelope/envelope.hpp"
#include "core/paths/relative_path.hpp"

namespace halvenrod::core {
namespace {

constexpr std::array<std::string_view, 2> kPolicyNames = {"managed", "seed"};
constexpr json::UnitVariants kPolicyVariants{kPolicyNames, "enum FilePolicy"};
using PolicyCodec = json::Enum<FilePolicy, kPolicyVariants>;

constexpr auto kPackFileTable = json::table<PackFile>(
    "PackFile", {.unknown = json::UnknownKeys::Deny},
    json::field<&PackFile::path>("path"),
    json::field<&PackFile::size>("size"),
    json::field<&PackFile::sha256>("sha256"),
    json::field<&PackFile::url, UrlCodec>("url"),
    json::field<&PackFile::policy, PolicyCodec>("policy"));

constexpr auto kManifestTable = json::table<Manifest>(
    "Manifest", {.unknown = json::UnknownKeys::Deny},
    json::field<&Manifest::schema>("schema"),
    json::field<&Manifest::server_id>("serverId"),
    json::field<&Manifest::release_id>("releaseId"),
    json::field<&Manifest::sequence>("sequence"),
    json::field<&Manifest::expires_at>("expiresAt"),
    json::field<&Manifest::minecraft>("minecraft"),
    json::field<&Manifest::loader>("loader"),
    json::field<&Manifest::loader_version>("loaderVersion"),
    json::field<&Manifest::files, json::ListOf<PackFile, json::Nested<kPackFileTable>>>("files"));

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_allowed_top_folder(std::string_view top) {
  static constexpr std::array<std::string_view, 7> kFolders = {
      "mods", "config", "kubejs", "scripts", "shaderpacks", "resourcepacks", "defaultconfigs"};
  for (auto f : kFolders) {
    if (f == top) return true;
  }
  return false;
}

bool is_supported_loader_version(std::string_view v) {
  if (v.size() < 5 || v.size() > 30 || v.substr(0, 5) != "21.1.") return false;
  for (char c : v) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

}  // namespace

std::string_view to_string(FilePolicy policy) { return kPolicyNames[static_cast<std::size_t>(policy)]; }

json::Result<FilePolicy> read_file_policy(json::Reader& r) { return PolicyCodec::read(r); }

json::Result<PackFile> read_pack_file(json::Reader& r) { return json::read(r, kPackFileTable); }

json::Result<Manifest> read_manifest(json::Reader& r) { return json::read(r, kManifestTable); }

json::Result<Manifest> read_manifest(std::string_view payload) { return json::read_document(payload, kManifestTable); }

void write_manifest(json::Writer& w, const Manifest& m) { json::write(w, kManifestTable, m); }

std::string write_manifest(const Manifest& manifest) { return json::write_document(kManifestTable, manifest); }

CoreResult<Manifest> open_manifest_envelope(const LauncherConfig& config, std::string_view envelope) {
  return open_envelope_as(config, envelope, [](std::string_view payload) { return read_manifest(payload); });
}

CoreResult<void> validate_manifest(const Manifest& m, const LauncherConfig& config) {
  if (!is_valid_server_id(m.server_id) || !is_valid_server_id(m.release_id)) {
    return std::unexpected(CoreError::invalid(kBadServerIdMessage));
  }
  if (m.schema != 1 || m.minecraft != "1.21.1" || m.loader != "neoforge" ||
      !is_supported_loader_version(m.loader_version) || m.files.size() > kMaxPackFiles) {
    return std::unexpected(CoreError::invalid(kUnsupportedPackMessage));
  }

  std::uint64_t total = 0;
  std::unordered_set<std::string> folded_paths;
  folded_paths.reserve(m.files.size());
  for (const PackFile& f : m.files) {
    if (auto ok = validate_relative_path(f.path); !ok) return std::unexpected(std::move(ok.error()));
    const std::size_t first_slash = f.path.find('/');
    const std::string_view top = std::string_view(f.path).substr(0, first_slash);
    if (!is_allowed_top_folder(top)) return std::unexpected(CoreError::invalid(kBadPackFileMessage));
    if (first_slash == std::string::npos) return std::unexpected(CoreError::invalid(kBadPackFileMessage));
    if (!folded_paths.insert(ascii_lower(f.path)).second) return std::unexpected(CoreError::invalid(kBadPackFileMessage));
    if (!is_sha256_hex(f.sha256)) return std::unexpected(CoreError::invalid(kBadPackFileMessage));
    if (f.size > kMaxPackFileSize) return std::unexpected(CoreError::invalid(kBadPackFileMessage));

    const bool directly_inside = f.path.find('/', first_slash + 1) == std::string::npos;
    if (top == "mods" && !(f.policy == FilePolicy::Managed && f.path.ends_with(".jar") && directly_inside)) {
      return std::unexpected(CoreError::invalid(kBadModsFileMessage));
    }
    if (top == "shaderpacks" && !(f.policy == FilePolicy::Managed && f.path.ends_with(".zip") && directly_inside)) {
      return std::unexpected(CoreError::invalid(kBadShaderPackMessage));
    }
    if (total + f.size < total) return std::unexpected(CoreError::invalid(kPackTooLargeMessage));
    total += f.size;
    if (auto ok = check_trusted_source(config, f.url); !ok) return ok;
  }
  if (total > kMaxPackSize) return std::unexpected(CoreError::invalid(kPackTooLargeMessage));

  // A file may not stand where another entry needs a folder.
  for (const PackFile& f : m.files) {
    const std::string folded = ascii_lower(f.path);
    for (std::size_t slash = folded.rfind('/'); slash != std::string::npos && slash > 0;
         slash = folded.rfind('/', slash - 1)) {
      if (folded_paths.contains(folded.substr(0, slash))) return std::unexpected(CoreError::invalid(kFileFolderClashMessage));
    }
  }
  return {};
}

CoreResult<void> check_manifest_current(const LauncherConfig& config, const Manifest& manifest,
                                        std::string_view manifest_hash, std::uint64_t now) {
  if (auto ok = validate_launcher_config(config); !ok) return ok;
  if (manifest.schema != 1 || manifest.expires_at <= now) return std::unexpected(CoreError::invalid(kExpiredMessage));
  if (auto ok = validate_manifest(manifest, config); !ok) return ok;
  if (!is_sha256_hex(manifest_hash)) return std::unexpected(CoreError::invalid(kBadManifestHashMessage));
  return {};
}

CoreResult<void> check_manifest_current(const LauncherConfig& config, const Manifest& manifest,
                                        std::string_view manifest_hash) {
  return check_manifest_current(config, manifest, manifest_hash, unix_seconds_now());
}

CoreResult<void> check_manifest_rollback(const InstalledRelease& installed, const Manifest& manifest,
                                         std::string_view manifest_hash) {
  if (manifest.sequence < installed.sequence) return std::unexpected(CoreError::invalid(kManifestRollbackMessage));
  if (manifest.sequence > installed.sequence) return {};
  if (installed.manifest_hash.empty() || installed.manifest_hash == manifest_hash) return {};
  return std::unexpected(CoreError::invalid(kManifestRollbackMessage));
}

}  // namespace halvenrod::core
