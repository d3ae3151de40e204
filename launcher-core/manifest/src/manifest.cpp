/*
 * Reads, writes and checks pack manifests. JSON text, given directly or inside an envelope, is
 * turned into a Manifest by record readers that settle only structure and types. Whether the
 * values are acceptable is decided afterwards by validate_manifest, which check_manifest_current
 * surrounds with checks of the configuration, the expiry time and the form of the hash.
 * check_manifest_rollback stands apart and compares a manifest with the installed release. Opening
 * an envelope runs none of these checks, so a caller has to ask for them. No state is kept between
 * calls.
 */
#include "core/manifest/manifest.hpp"

#include <array>
#include <unordered_set>
#include <utility>

#include "common/json/record.hpp"
#include "core/config/config_checks.hpp"
#include "core/config/record_fields.hpp"
#include "core/digest/sha256.hpp"
#include "core/envelope/envelope.hpp"
#include "core/paths/relative_path.hpp"

namespace halvenrod::core {
namespace {

// An entry's position is the index read_manifest switches on, so a change of order here needs the
// same change there.
constexpr std::array kManifestFields = {
    json::Field{"schema", json::Presence::Required},        json::Field{"serverId", json::Presence::Required},
    json::Field{"releaseId", json::Presence::Required},     json::Field{"sequence", json::Presence::Required},
    json::Field{"expiresAt", json::Presence::Required},     json::Field{"minecraft", json::Presence::Required},
    json::Field{"loader", json::Presence::Required},        json::Field{"loaderVersion", json::Presence::Required},
    json::Field{"files", json::Presence::Required},
};
// Unlisted keys are denied, so a new field must be added to the table before a manifest may carry
// it.
constexpr json::RecordSpec kManifestSpec{"Manifest", kManifestFields, json::UnknownKeys::Deny, true};

// read_pack_file switches on these positions in the same way.
constexpr std::array kPackFileFields = {
    json::Field{"path", json::Presence::Required},   json::Field{"size", json::Presence::Required},
    json::Field{"sha256", json::Presence::Required}, json::Field{"url", json::Presence::Required},
    json::Field{"policy", json::Presence::Required},
};
constexpr json::RecordSpec kPackFileSpec{"PackFile", kPackFileFields, json::UnknownKeys::Deny, true};

// The names offered in the unknown-variant error; keep them in step with policy_from_name and
// to_string.
constexpr std::array<std::string_view, 2> kPolicyVariants = {"managed", "seed"};

json::Result<FilePolicy> policy_from_name(json::Reader& r, std::string_view name) {
  if (name == "managed") return FilePolicy::Managed;
  if (name == "seed") return FilePolicy::Seed;
  return std::unexpected(r.unknown_variant(name, kPolicyVariants));
}

// Changes A to Z only, whatever the locale. Other bytes pass through and the length stays the
// same, so slashes keep their offsets in a folded path.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The whole name must match, case included: "Mods" is refused.
bool is_allowed_top_folder(std::string_view top) {
  static constexpr std::array<std::string_view, 7> kFolders = {
      "mods", "config", "kubejs", "scripts", "shaderpacks", "resourcepacks", "defaultconfigs"};
  for (auto f : kFolders) {
    if (f == top) return true;
  }
  return false;
}

// Takes 5 to 30 characters, digits and dots only, after the fixed start. "21.1.77" passes, and
// "21.1.77-beta" fails at the hyphen.
bool is_supported_loader_version(std::string_view v) {
  if (v.size() < 5 || v.size() > 30 || v.substr(0, 5) != "21.1.") return false;
  for (char c : v) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  return true;
}

}  // namespace

std::string_view to_string(FilePolicy policy) { return policy == FilePolicy::Seed ? "seed" : "managed"; }

// Accepts a plain name such as "seed" or an object with that name as its single key and null as
// its value. Peeking picks the form without consuming anything.
json::Result<FilePolicy> read_file_policy(json::Reader& r) {
  auto type = r.peek();
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type == json::Type::String) {
    auto name = r.read_string();
    if (!name) return std::unexpected(std::move(name.error()));
    return policy_from_name(r, *name);
  }
  if (*type != json::Type::Object) return std::unexpected(r.invalid_type("enum FilePolicy"));
  // The tagged form of a unit value: {"managed": null}.
  if (auto ok = r.begin_object("enum FilePolicy"); !ok) return std::unexpected(std::move(ok.error()));
  auto key = r.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  // No key means the object ended at once, so {} is refused.
  if (!*key) return std::unexpected(r.invalid_value("map", "map with a single key"));
  auto policy = policy_from_name(r, std::string(**key));
  if (!policy) return policy;
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (!*is_null) return std::unexpected(r.invalid_type("unit variant"));
  // This must find the end of the object; {"managed": null, "seed": null} is refused at its second
  // key.
  auto end = r.next_key();
  if (!end) return std::unexpected(std::move(end.error()));
  if (*end) return std::unexpected(r.invalid_value("map", "map with a single key"));
  return policy;
}

json::Result<PackFile> read_pack_file(json::Reader& r) {
  PackFile f;
  auto ok = json::read_record(r, kPackFileSpec, [&](std::size_t i, json::Reader& fr) -> json::Result<void> {
    switch (i) {
      case 0: return store(f.path, fr.read_string());
      case 1: return store(f.size, fr.read_u64());
      case 2: return store(f.sha256, fr.read_string());
      case 3: return store(f.url, read_url(fr));
      // Takes index 4, the last one. A field added to the table would land here too until it gets
      // a case of its own.
      default: return store(f.policy, read_file_policy(fr));
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return f;
}

// Fills the fields without judging them: a schema of 2 is read without complaint and refused later
// by validate_manifest.
json::Result<Manifest> read_manifest(json::Reader& r) {
  Manifest m;
  auto ok = json::read_record(r, kManifestSpec, [&](std::size_t i, json::Reader& fr) -> json::Result<void> {
    switch (i) {
      case 0: return store(m.schema, fr.read_u32());
      case 1: return store(m.server_id, fr.read_string());
      case 2: return store(m.release_id, fr.read_string());
      case 3: return store(m.sequence, fr.read_u64());
      case 4: return store(m.expires_at, fr.read_u64());
      case 5: return store(m.minecraft, fr.read_string());
      case 6: return store(m.loader, fr.read_string());
      case 7: return store(m.loader_version, fr.read_string());
      default: return read_list(fr, m.files, read_pack_file);
    }
  });
  if (!ok) return std::unexpected(std::move(ok.error()));
  return m;
}

json::Result<Manifest> read_manifest(std::string_view payload) {
  // read_manifest is overloaded, so its bare name could not be passed as a callback; the lambda
  // picks the Reader version.
  return json::read_document<Manifest>(payload, [](json::Reader& r) { return read_manifest(r); });
}

// Writes the keys in the order of kManifestFields, and those of each file in the order of
// kPackFileFields, so the readers above accept the same names back.
void write_manifest(json::Writer& w, const Manifest& m) {
  w.begin_object()
      .key("schema").u64(m.schema)
      .key("serverId").string(m.server_id)
      .key("releaseId").string(m.release_id)
      .key("sequence").u64(m.sequence)
      .key("expiresAt").u64(m.expires_at)
      .key("minecraft").string(m.minecraft)
      .key("loader").string(m.loader)
      .key("loaderVersion").string(m.loader_version)
      .key("files").begin_array();
  for (const PackFile& f : m.files) {
    w.begin_object()
        .key("path").string(f.path)
        .key("size").u64(f.size)
        .key("sha256").string(f.sha256)
        .key("url").string(f.url.href())
        .key("policy").string(to_string(f.policy))
        .end_object();
  }
  w.end_array().end_object();
}

std::string write_manifest(const Manifest& manifest) {
  std::string out;
  json::Writer w(out);
  write_manifest(w, manifest);
  return out;
}

CoreResult<Manifest> open_manifest_envelope(const LauncherConfig& config, std::string_view envelope) {
  return open_envelope_as(config, envelope, [](std::string_view payload) { return read_manifest(payload); });
}

// Returns the first failure found. Checks of the whole manifest come first, then those of each
// file in list order, and last the clashes between files, which need the complete set of paths.
CoreResult<void> validate_manifest(const Manifest& m, const LauncherConfig& config) {
  if (!is_valid_server_id(m.server_id) || !is_valid_server_id(m.release_id)) {
    return std::unexpected(CoreError::invalid(kBadServerIdMessage));
  }
  // The file count is limited here, before the loops and the reserve below depend on it.
  if (m.schema != 1 || m.minecraft != "1.21.1" || m.loader != "neoforge" ||
      !is_supported_loader_version(m.loader_version) || m.files.size() > kMaxPackFiles) {
    return std::unexpected(CoreError::invalid(kUnsupportedPackMessage));
  }

  std::uint64_t total = 0;
  // Paths are compared with ASCII case folded, so config/A.toml and config/a.toml count as
  // duplicates, as they would be one file on a file system that ignores case.
  std::unordered_set<std::string> folded_paths;
  folded_paths.reserve(m.files.size());
  for (const PackFile& f : m.files) {
    if (auto ok = validate_relative_path(f.path); !ok) return std::unexpected(std::move(ok.error()));
    const std::size_t first_slash = f.path.find('/');
    // Without a slash, top is the whole path. A bare "mods" therefore passes the folder test and
    // is refused by the slash test after it.
    const std::string_view top = std::string_view(f.path).substr(0, first_slash);
    if (!is_allowed_top_folder(top)) return std::unexpected(CoreError::invalid(kBadPackFileMessage));
    if (first_slash == std::string::npos) return std::unexpected(CoreError::invalid(kBadPackFileMessage));
    if (!folded_paths.insert(ascii_lower(f.path)).second) return std::unexpected(CoreError::invalid(kBadPackFileMessage));
    if (!is_sha256_hex(f.sha256)) return std::unexpected(CoreError::invalid(kBadPackFileMessage));
    if (f.size > kMaxPackFileSize) return std::unexpected(CoreError::invalid(kBadPackFileMessage));

    // Looks for a second slash: mods/a.jar has none, mods/sub/a.jar does. The check above must
    // come first, since npos + 1 would wrap to 0.
    const bool directly_inside = f.path.find('/', first_slash + 1) == std::string::npos;
    // Seed files, deeper folders and other endings are refused in mods. The ending is
    // case-sensitive, so a.JAR fails.
    if (top == "mods" && !(f.policy == FilePolicy::Managed && f.path.ends_with(".jar") && directly_inside)) {
      return std::unexpected(CoreError::invalid(kBadModsFileMessage));
    }
    if (top == "shaderpacks" && !(f.policy == FilePolicy::Managed && f.path.ends_with(".zip") && directly_inside)) {
      return std::unexpected(CoreError::invalid(kBadShaderPackMessage));
    }
    // An unsigned sum that wraps comes out smaller than total, so this has to run before the
    // addition.
    if (total + f.size < total) return std::unexpected(CoreError::invalid(kPackTooLargeMessage));
    total += f.size;
    if (auto ok = check_trusted_source(config, f.url); !ok) return ok;
  }
  if (total > kMaxPackSize) return std::unexpected(CoreError::invalid(kPackTooLargeMessage));

  // A file may not stand where another entry needs a folder.
  for (const PackFile& f : m.files) {
    const std::string folded = ascii_lower(f.path);
    // Visits each parent folder from the deepest up: config/a/b.txt tests config/a, then config.
    // Starting the next search at slash - 1 avoids finding the same slash again, and slash > 0
    // keeps that subtraction from wrapping. A second pass is needed because the clashing file may
    // be listed after the one that needs the folder.
    for (std::size_t slash = folded.rfind('/'); slash != std::string::npos && slash > 0;
         slash = folded.rfind('/', slash - 1)) {
      if (folded_paths.contains(folded.substr(0, slash))) return std::unexpected(CoreError::invalid(kFileFolderClashMessage));
    }
  }
  return {};
}

CoreResult<void> check_manifest_current(const LauncherConfig& config, const Manifest& manifest,
                                        std::string_view manifest_hash, std::uint64_t now) {
  // The configuration comes first, as validate_manifest relies on it for the source check.
  if (auto ok = validate_launcher_config(config); !ok) return ok;
  // The expiry second itself is already too late: with expires_at 100, a now of 99 passes and 100
  // fails. An unknown schema gets the expired message here, before validate_manifest could call it
  // unsupported.
  if (manifest.schema != 1 || manifest.expires_at <= now) return std::unexpected(CoreError::invalid(kExpiredMessage));
  if (auto ok = validate_manifest(manifest, config); !ok) return ok;
  // Only the form of the hash is tested; check_manifest_rollback is where it is compared.
  if (!is_sha256_hex(manifest_hash)) return std::unexpected(CoreError::invalid(kBadManifestHashMessage));
  return {};
}

// Uses the system clock; the overload above takes the time as an argument, so a caller can fix it.
CoreResult<void> check_manifest_current(const LauncherConfig& config, const Manifest& manifest,
                                        std::string_view manifest_hash) {
  return check_manifest_current(config, manifest, manifest_hash, unix_seconds_now());
}

// With sequence 5 installed, 4 is refused and 6 accepted whatever the hash. Another 5 must carry
// the same hash, so a release cannot change its content under an unchanged number.
CoreResult<void> check_manifest_rollback(const InstalledRelease& installed, const Manifest& manifest,
                                         std::string_view manifest_hash) {
  if (manifest.sequence < installed.sequence) return std::unexpected(CoreError::invalid(kManifestRollbackMessage));
  if (manifest.sequence > installed.sequence) return {};
  // An empty installed hash leaves nothing to compare, so an equal sequence is accepted.
  if (installed.manifest_hash.empty() || installed.manifest_hash == manifest_hash) return {};
  return std::unexpected(CoreError::invalid(kManifestRollbackMessage));
}

}  // namespace halvenrod::core
