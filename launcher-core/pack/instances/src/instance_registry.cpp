/*
 * Finds instances on disk and narrows them down step by step. candidate_instances filters folder
 * names, read_prepared then demands a state file with a usable sequence, and prepared_profiles and
 * installed_releases turn the survivors into ids or labels. runtime_prepared_profiles goes
 * further, from the installed manifest to the loader's version document, while offline_profiles
 * filters a list its caller supplies. Nothing is cached: each call reads the disk again, so two
 * scans can differ if folders change in between.
 */
#include "core/instances/instance_registry.hpp"

#include <algorithm>

#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "core/install/instance_state.hpp"
#include "core/manifest/manifest.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

// Drops the parse error, so callers treat broken JSON like an absent document.
std::optional<json::Value> parse_document(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Folder names of the instances folder that may be instances: real folders with a valid id.
std::vector<std::string> candidate_instances(const std::filesystem::path& data_dir) {
  std::vector<std::string> names;
  auto dir = platform::Dir::open(data_dir);
  if (!dir) return names;
  auto entries = dir->list(kInstancesFolder);
  // A missing instances folder ends here with an empty list, as on a first start.
  if (!entries) return names;
  for (auto& entry : *entries) {
    if (entry.kind != platform::EntryKind::Directory) continue;
    if (!is_valid_server_id(entry.name)) continue;
    names.push_back(std::move(entry.name));
  }
  return names;
}

// A returned value has a sequence of at least 1. The description stays empty when it was not asked
// for or could not be read.
struct PreparedInstance {
  std::uint64_t sequence = 0;
  std::optional<std::string> pack_description;
};

std::optional<PreparedInstance> read_prepared(const std::filesystem::path& data_dir, const std::string& name,
                                              bool with_description) {
  auto folder = open_install_folder(data_dir / kInstancesFolder / name);
  if (!folder) return std::nullopt;
  auto state = read_file_in_folder(*folder, kInstalledStateFile);
  // The result has two layers: the outer one is tested first, then the optional inside it, and
  // only after both is **state the text.
  if (!state || !*state) return std::nullopt;
  auto sequence = prepared_sequence(**state);
  if (!sequence) return std::nullopt;
  PreparedInstance prepared;
  prepared.sequence = *sequence;
  // The description affects just the label, so failing to read it does not make the instance
  // unprepared.
  if (with_description) {
    auto description = read_file_in_folder(*folder, kPackDescriptionFile);
    if (description && *description) prepared.pack_description = std::move(**description);
  }
  return prepared;
}

}  // namespace

// is_valid_server_id is defined once, beside the catalog that checks every server id.

CoreResult<std::filesystem::path> instance_dir(const std::filesystem::path& data_dir, std::string_view server_id) {
  // The check comes before the join, so a refused id never becomes part of a path.
  if (!is_valid_server_id(server_id)) return std::unexpected(CoreError::invalid(std::string(kBadServerIdMessage)));
  return data_dir / kInstancesFolder / std::filesystem::path(std::string(server_id));
}

bool instance_installed(const std::filesystem::path& data_dir, std::string_view server_id) {
  return has_installed_manifest(data_dir / kInstancesFolder / std::filesystem::path(std::string(server_id)));
}

// Asks for less than read_installed: {"sequence":3} is enough and other keys are ignored. 0, -1,
// 1.0 and "3" give none, and the kind is tested before u() reads the number.
std::optional<std::uint64_t> prepared_sequence(std::string_view state_json) {
  auto doc = parse_document(state_json);
  if (!doc || doc->kind() != json::Value::Kind::Object) return std::nullopt;
  const json::Value* sequence = doc->find("sequence");
  if (!sequence || sequence->kind() != json::Value::Kind::Unsigned || sequence->u() < 1) return std::nullopt;
  return sequence->u();
}

std::string release_label(std::uint64_t sequence, std::optional<std::string_view> pack_description_json) {
  if (pack_description_json) {
    auto doc = parse_document(*pack_description_json);
    if (doc && doc->kind() == json::Value::Kind::Object) {
      const json::Value* release = doc->find("deliveryRelease");
      const json::Value* version = doc->find("packVersion");
      // A description left from another release must not name this one: deliveryRelease 2 with
      // sequence 3 gives "выпуск 3". The limit counts bytes, so 50 two-byte Cyrillic letters just
      // fit. An empty packVersion passes and yields an empty label.
      if (release && release->kind() == json::Value::Kind::Unsigned && release->u() == sequence && version &&
          version->kind() == json::Value::Kind::String && version->str().size() <= kMaxPackVersionBytes) {
        return std::string(version->str());
      }
    }
  }
  return "выпуск " + std::to_string(sequence);
}

std::vector<std::string> prepared_profiles(const std::filesystem::path& data_dir) {
  std::vector<std::string> ids;
  for (auto& name : candidate_instances(data_dir)) {
    if (read_prepared(data_dir, name, false)) ids.push_back(std::move(name));
  }
  return ids;
}

// The text becomes both a folder and a file name, so separators and NUL are refused. "21.1.0"
// gives "runtime/versions/neoforge-21.1.0/neoforge-21.1.0.json".
std::optional<std::string> loader_version_file(std::string_view v) {
  if (v.empty() || v == "." || v == ".." || v.find_first_of("/\\") != std::string_view::npos ||
      v.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string id = "neoforge-" + std::string(v);
  return "runtime/versions/" + id + "/" + id + ".json";
}

std::vector<std::string> runtime_prepared_profiles(const LauncherConfig& config, const std::filesystem::path& data_dir) {
  std::vector<std::string> ids;
  for (auto& id : prepared_profiles(data_dir)) {
    auto folder = open_install_folder(data_dir / kInstancesFolder / id);
    if (!folder) continue;
    auto text = read_file_in_folder(*folder, kInstalledManifestFile);
    if (!text || !*text) continue;
    auto manifest = open_manifest_envelope(config, **text);
    if (!manifest) continue;
    const auto file = loader_version_file(manifest->loader_version);
    // With an error code the file test does not throw on a disk error; it returns false and the
    // profile is left out.
    std::error_code ec;
    if (file && std::filesystem::is_regular_file(data_dir / *file, ec)) ids.push_back(std::move(id));
  }
  return ids;
}

std::map<std::string, std::string> installed_releases(const std::filesystem::path& data_dir) {
  std::map<std::string, std::string> releases;
  for (auto& name : candidate_instances(data_dir)) {
    auto prepared = read_prepared(data_dir, name, true);
    if (!prepared) continue;
    // A view into prepared, which outlives the release_label call; the label comes back as its own
    // string.
    std::optional<std::string_view> description;
    if (prepared->pack_description) description = *prepared->pack_description;
    releases.emplace(std::move(name), release_label(prepared->sequence, description));
  }
  return releases;
}

// Keeps the order and any repeats of `prepared` and looks at the disk just for the manifest; the
// recorded state is not read again.
std::vector<std::string> offline_profiles(bool local_client, const std::filesystem::path& data_dir,
                                          const std::vector<std::string>& prepared) {
  std::vector<std::string> ids;
  if (!local_client) return ids;
  for (const auto& id : prepared) {
    if (instance_installed(data_dir, id)) ids.push_back(id);
  }
  return ids;
}

}  // namespace halvenrod::core
