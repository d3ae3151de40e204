/*
 * Decides from local files whether an instance still matches its installed manifest. check runs
 * from the cheap refusals to the costly ones: configuration, journal, installed state, manifest,
 * contents of "mods", then each listed file. The first failure ends the run, and a later step
 * relies on what the earlier ones established. check_installed_pack wraps it and records the
 * launch issue for whichever step refused. The caller's lock gives access to the folder
 * throughout.
 */
#include "core/installed_pack_check/installed_pack_check.hpp"

#include <algorithm>
#include <array>
#include <future>

#include <fmt/format.h>

#include "core/config/config_checks.hpp"
#include "core/digest/sha256.hpp"
#include "core/errors/platform_error.hpp"
#include "core/install/journal.hpp"
#include "core/install/managed_paths.hpp"
#include "core/install/verify.hpp"
#include "core/launch_issue/launch_issue.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

// The envelope reader refuses anything over 2 MiB; one byte more lets it see that.
constexpr std::size_t kInstalledManifestReadLimit = 2097153;

// Reads until the end of the file or the limit, whichever comes first. A longer file is cut
// without an error here; the extra byte in the limit leaves the refusal to the envelope reader.
CoreResult<std::string> read_capped(platform::File& file) {
  std::string text;
  std::array<std::byte, 65536> chunk{};
  while (text.size() < kInstalledManifestReadLimit) {
    // The request shrinks to what is left under the limit: after 32 full chunks (2097152 bytes)
    // the last one asks for a single byte. Short reads are fine, since the loop goes on until a
    // read returns 0.
    const std::size_t want = std::min(chunk.size(), kInstalledManifestReadLimit - text.size());
    auto n = file.read(std::span(chunk.data(), want));
    if (!n) return std::unexpected(io_error(n.error()));
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  return text;
}

// Wraps a known answer in a finished future, so entries that need no hashing fit the same queue as
// the others. The shared state outlives the local promise, and the value is set before the promise
// goes away.
std::future<CoreResult<bool>> ready(CoreResult<bool> value) {
  std::promise<CoreResult<bool>> promise;
  promise.set_value(std::move(value));
  return promise.get_future();
}

CoreResult<CheckedPack> check(InstanceLock& lock, const LauncherConfig& config, std::string_view expected_server_id,
                              EventSink& events, PackCheckKind kind) {
  if (auto valid = validate_launcher_config(config); !valid) return std::unexpected(valid.error());
  // A journal means an update stopped halfway, so it is looked for before the state and the
  // manifest are read.
  auto journal = managed_path_exists(lock, kJournalFile);
  if (!journal) return std::unexpected(std::move(journal.error()));
  if (*journal) return std::unexpected(CoreError::invalid(kUnfinishedUpdateMessage));
  auto installed = read_installed(lock);
  if (!installed) return std::unexpected(std::move(installed.error()));

  // Only the refusal matters here; the resolved path itself is not used, and the open below goes
  // through the instance's folder handle.
  if (auto resolved = resolve_in_folder(lock.folder(), kInstalledManifestFile); !resolved) {
    return std::unexpected(resolved.error());
  }
  auto file = lock.folder().dir().open_file(kInstalledManifestFile, platform::OpenOptions::read_only());
  // The only step where the kind of start matters: it picks the sentence for a missing manifest.
  if (!file) return std::unexpected(offline_io_error(file.error(), kind));
  auto text = read_capped(*file);
  if (!text) return std::unexpected(std::move(text.error()));

  auto manifest = open_manifest_envelope(config, *text);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // No clock here: an offline start may run long after the manifest's expiry.
  if (auto valid = validate_manifest(*manifest, config); !valid) return std::unexpected(valid.error());
  // The manifest must be for the requested server and be the very one the installed state names.
  // The hash covers the stored envelope text, not the parsed content, so even an added line feed
  // is a mismatch.
  if (manifest->server_id != expected_server_id || manifest->sequence != installed->sequence ||
      sha256_bytes_hex(*text) != installed->manifest_hash) {
    return std::unexpected(CoreError::invalid(kInstalledPackMismatchMessage));
  }

  std::unordered_set<std::string> paths;
  paths.reserve(manifest->files.size());
  for (const PackFile& f : manifest->files) paths.insert(f.path);
  auto mods = managed_path_exists(lock, "mods");
  if (!mods) return std::unexpected(std::move(mods.error()));
  // A missing "mods" folder is no refusal in itself; if the manifest lists files there, the walk
  // below finds them missing.
  if (*mods) {
    auto listed = list_managed_files(lock, "mods");
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (has_foreign_file(*listed, paths)) return std::unexpected(CoreError::invalid(kForeignModsMessage));
  }

  // The queue's callback uses files and the lock by reference. The queue is declared after the
  // manifest, so on an early return it is destroyed before the data it refers to.
  const auto& files = manifest->files;
  // Managed files are hashed on every core a window ahead; results are taken in manifest
  // order, so progress and the first failure are those of a walk one file at a time.
  Lookahead<CoreResult<bool>> checks(files.size(), [&](std::size_t i) {
    // Seed files take a slot too, which keeps queue index i equal to manifest index i.
    if (files[i].policy == FilePolicy::Seed) return ready(true);
    return verify_file_async(lock, files[i], files[i].path);
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PackFile& f = files[i];
    // Sent before the result is known, with i as the number of files already done. A failure in
    // the first file has therefore sent one event.
    emit_installation_progress(events, {"verify", "Проверяем " + f.path, i, files.size()});
    if (f.policy == FilePolicy::Seed) {
      // The folders on the way must be sound; the file itself only has to be one, so a link
      // in its place asks for a repair like a missing file does.
      const auto slash = f.path.rfind('/');
      // For "config/options-seed.txt" this resolves "config"; a path without a slash has no folder
      // to resolve.
      if (slash != std::string::npos) {
        if (auto resolved = resolve_in_folder(lock.folder(), std::string_view(f.path).substr(0, slash)); !resolved) {
          return std::unexpected(resolved.error());
        }
      }
      // Only presence counts for a seed file: the player may have changed it.
      auto info = lock.folder().dir().stat(f.path);
      // A failed stat and an entry of another kind get the same sentence, because the remedy is
      // the same.
      if (!info || info->kind != platform::EntryKind::File) {
        return std::unexpected(CoreError::invalid(file_needs_repair_message(f.path)));
      }
      continue;
    }
    // An error here means the check could not be carried out; false means it was, and the file
    // does not match.
    auto verified = await_check(checks.at(i));
    if (!verified) return std::unexpected(std::move(verified.error()));
    if (!*verified) return std::unexpected(CoreError::invalid(file_needs_repair_message(f.path)));
  }
  // The file count is taken before the manifest is moved out, because files refers into it.
  RepairSummary summary{manifest->release_id, 0, 0, files.size()};
  return CheckedPack{std::move(*manifest), std::move(summary)};
}

}  // namespace

bool has_foreign_file(const std::vector<std::string>& listed, const std::unordered_set<std::string>& manifest_paths) {
  return std::any_of(listed.begin(), listed.end(),
                     [&](const std::string& path) { return !manifest_paths.contains(path); });
}

// The two sentences for a missing file are of the invalid kind and carry their own wording; other
// errors keep the platform error's mapping.
CoreError offline_io_error(const platform::Error& error, PackCheckKind kind) {
  if (error.is(platform::ErrorKind::NotFound)) {
    return CoreError::invalid(kind == PackCheckKind::Lan ? kLanNeedsOnlineCheckMessage : kOfflineNeedsOnlineCheckMessage);
  }
  return io_error(error);
}

std::string file_needs_repair_message(std::string_view path) {
  return fmt::format("Файлу {} требуется восстановление через интернет.", path);
}

CoreResult<CheckedPack> check_installed_pack(InstanceLock& lock, const LauncherConfig& config,
                                             std::string_view expected_server_id, EventSink& events,
                                             PackCheckKind kind) {
  auto checked = check(lock, config, expected_server_id, events, kind);
  // Recording here, after check has returned, covers each of its early exits. A success leaves the
  // record as it was.
  if (!checked) record_launch_issue(lock.path(), LaunchIssueCode::OfflineFilesIncomplete);
  return checked;
}

}  // namespace halvenrod::core
