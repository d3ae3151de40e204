/*
 * Brings the asset index up to date, checks the objects it lists and later lays them out under
 * their readable names. The work is split around the caller's download batch: install_assets only
 * queues missing objects, and place_asset_copies needs them on disk, so it must run after the
 * batch has finished. The InstalledAssets value carries the list of names from the first step to
 * the second. Only the index itself is downloaded at once, because the object list is read from
 * it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <unordered_set>

#include <fmt/format.h>

#include "common/json/source.hpp"
#include "folders.hpp"
#include "platform/file.hpp"
#include "platform/links.hpp"
#include "tessellark/base/files.hpp"
#include "tessellark/base/services.hpp"
#include "tessellark/base/steps.hpp"
#include "tessellark/download/blocking.hpp"
#include "tessellark/records/asset_index.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;

namespace {
// The key is already a digest, so its leading bytes are spread well enough to serve as the hash;
// equality still compares the whole value. With an 8-byte size_t, bytes 01 02 03 04 05 06 07 08
// give 0x0102030405060708.
struct HexBytesHash {
  std::size_t operator()(const HexBytes& h) const noexcept {
    std::size_t out = 0;
    for (std::size_t i = 0; i < sizeof out; ++i) out = (out << 8) | h.bytes[i];
    return out;
  }
};
}  // namespace

BaseResult<std::optional<InstalledAssets>> install_assets(const BaseInstaller& installer, InstallHandler& handler,
                                                          const std::vector<HierarchyEntry>& hierarchy,
                                                          DownloadBatch& batch,
                                                          const std::function<void()>& meanwhile) {
  std::string id;
  const Download* download = nullptr;
  bool found = false;
  // The requested version comes first, so a child's choice wins over its parents'. Within one
  // version a full assetIndex outranks the bare assets name. The bare name leaves `download` null,
  // and then the index must already be on disk.
  for (const HierarchyEntry& version : hierarchy) {
    if (version.metadata.assetIndex) {
      id = version.metadata.assetIndex->id;
      download = &version.metadata.assetIndex->download;
      found = true;
      break;
    }
    if (version.metadata.assets) {
      id = *version.metadata.assets;
      found = true;
      break;
    }
  }
  if (!found) {
    handler.on_event(event::AssetsNone{});
    return std::optional<InstalledAssets>();
  }
  handler.on_event(event::AssetsBegin{id});
  // The id comes from a downloaded document and names files under indexes/ and virtual/.
  if (auto name = safe_file_name(id); !name) return std::unexpected(std::move(name.error()));

  const std::filesystem::path index_file = installer.assets_dir / "indexes" / (id + ".json");
  bool downloaded = false;
  // A checked index is parsed from the bytes its check read, not read a second time.
  std::optional<std::string> index_bytes;
  if (download != nullptr) {
    auto read = read_checked_file(index_file, download->size, download->sha1);
    if (!read) return std::unexpected(std::move(read.error()));
    index_bytes = std::move(*read);
    // Empty here means that the file is missing or failed its check; both cases are cured by
    // downloading it again.
    if (!index_bytes) {
      Entry entry = new_entry(download->url, index_file);
      entry.expected_size = download->size;
      entry.expected_sha1 = download->sha1;
      DownloadProgressEvent progress(handler);
      auto result = download_entry_blocking(entry, progress);
      if (!result) return std::unexpected(BaseInstallError::download_failed(entry_error_to_batch(std::move(result.error()))));
      downloaded = true;
    }
  }

  std::optional<halvenrod::json::Result<AssetIndex>> parsed;
  if (index_bytes) {
    parsed = deserialize_asset_index(*index_bytes);
  } else {
    // Reached after a fresh download, or when the version gave only a name and there was nothing
    // to check against.
    platform::File in(::open(index_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.is_open()) {
      // A missing file counts as "index not found" only when no download was known for it. After a
      // download, the same errno is reported as a plain file error with the path.
      if (errno == ENOENT && !downloaded) return std::unexpected(BaseInstallError::asset_index_not_found(id));
      return std::unexpected(BaseInstallError::context_error(platform::error_from_errno(errno), index_file.string()));
    }
    auto source = halvenrod::json::fd_source(in.native_handle());
    parsed = deserialize_asset_index(*source);
  }
  auto index = std::move(*parsed);
  if (!index) return std::unexpected(BaseInstallError::context_error(std::move(index.error()), index_file.string()));

  const std::uint64_t count = index->objects.size();
  handler.on_event(event::AssetIndexDone{count, id});

  std::optional<AssetCopies> copies;
  // Either flag asks for files under their readable names. Otherwise `copies` stays empty and
  // place_asset_copies does nothing.
  if (index->virtual_ || index->map_to_resources) {
    copies.emplace();
    copies->virtual_dir = installer.assets_dir / "virtual" / id;
    copies->map_to_resources = index->map_to_resources;
    copies->files.reserve(index->objects.size());
  }
  const std::filesystem::path objects_dir = installer.assets_dir / "objects";
  std::unordered_set<HexBytes, HexBytesHash> seen;
  seen.reserve(index->objects.size());
  std::vector<FileCheck> checks;
  std::vector<HexBytes> hashes;
  checks.reserve(index->objects.size());
  hashes.reserve(index->objects.size());
  for (const auto& [name, object] : index->objects) {
    // Objects are stored by content: a hash starting with "ab12" lies at objects/ab/ab12...,
    // whatever the asset is called.
    const std::string hex = encode_hex_bytes(object.hash);
    std::filesystem::path object_file = objects_dir / hex.substr(0, 2) / hex;
    if (copies) {
      // Names become paths only when copies are wanted, so they are checked only here. One bad
      // name ends the install before any object is queued.
      auto rel = safe_relative_path(name);
      if (!rel) return std::unexpected(std::move(rel.error()));
      copies->files.push_back(AssetFile{std::move(*rel), object_file, object.size});
    }
    // Several names may share one content. Each name has been added to `copies` above, but the
    // object is checked and queued once, so the batch never holds two entries for the same object
    // file.
    if (!seen.insert(object.hash).second) continue;
    // Without the strict flag only the length is compared, which avoids hashing every object.
    // `checks` and `hashes` grow together, so index i means the same object in both.
    checks.push_back(FileCheck{std::move(object_file), object.size,
                               installer.strict_assets_check ? std::optional<HexBytes>(object.hash) : std::nullopt});
    hashes.push_back(object.hash);
  }
  // The task reads `checks` by reference, so the vector must stay untouched until get() returns.
  // If `meanwhile` throws, the future's destructor still waits for the task, and `checks`,
  // declared earlier, outlives it.
  auto checked = std::async(std::launch::async, [&checks] { return check_files(checks); });
  if (meanwhile) meanwhile();
  auto valid = checked.get();
  if (!valid) return std::unexpected(std::move(valid.error()));
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if ((*valid)[i]) continue;
    Entry& entry = push_entry(batch, asset_object_url(encode_hex_bytes(hashes[i])), std::move(checks[i].file));
    entry.expected_size = checks[i].size;
    // The hash is taken from `hashes`, not from the check, whose SHA-1 is empty in non-strict
    // mode. A download is thus given its expected SHA-1 in both modes.
    entry.expected_sha1 = hashes[i];
  }
  // Sent once the checks are done; the missing objects are only queued by then. The count is of
  // names, so shared contents count more than once.
  handler.on_event(event::AssetsDone{count, id});
  return std::optional<InstalledAssets>(InstalledAssets{std::move(id), std::move(copies)});
}

BaseResult<void> place_asset_copies(const std::filesystem::path& mc_dir, const std::optional<AssetCopies>& copies) {
  if (!copies) return {};
  if (auto ok = detail::make_dirs(copies->virtual_dir); !ok)
    return std::unexpected(create_dir_error(ok.error(), copies->virtual_dir));
  const std::filesystem::path resources = mc_dir / "resources";
  std::filesystem::path made;  // the last parent made, so runs of one folder create it once
  auto ensure_parent = [&](const std::filesystem::path& file) -> BaseResult<void> {
    std::filesystem::path parent = file.parent_path();
    if (parent == made) return {};
    if (auto ok = detail::make_dirs(parent); !ok) return std::unexpected(create_dir_error(ok.error(), parent));
    made = std::move(parent);
    return {};
  };
  for (const AssetFile& file : copies->files) {
    std::filesystem::path link = copies->virtual_dir / file.path;
    if (auto ok = ensure_parent(link); !ok) return ok;
    // A link that already exists counts as success, so the step can be repeated over an earlier
    // install.
    if (auto ok = platform::hard_link(file.object_file, link); !ok && !ok.error().is(platform::ErrorKind::AlreadyExists))
      return std::unexpected(BaseInstallError::context_error(
          ok.error(), fmt::format("hard link: {}, to: {}", file.object_file.string(), link.string())));
    if (!copies->map_to_resources) continue;
    std::filesystem::path target = resources / file.path;
    // No SHA-1 is passed, so a file of the right length is kept as it is. A missing one yields
    // false and is copied.
    auto valid = check_file(target, file.size, std::nullopt, false);
    if (!valid) return std::unexpected(std::move(valid.error()));
    if (*valid) continue;
    if (auto ok = ensure_parent(target); !ok) return ok;
    if (auto ok = platform::copy_file(file.object_file, target); !ok)
      return std::unexpected(BaseInstallError::context_error(
          ok.error(), fmt::format("copy: {}, to: {}", file.object_file.string(), target.string())));
  }
  return {};
}

}  // namespace tessellark
