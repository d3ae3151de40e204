#include "core/install/instance_state.hpp"

#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/json/fields.hpp"
#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"
#include "core/config/record_fields.hpp"
#include "core/digest/sha256.hpp"
#include "core/errors/platform_error.hpp"
#include "core/paths/relative_path.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

constexpr auto kInstalledTable = json::table<Installed>(
    "Installed", {.unknown = json::UnknownKeys::Deny, .array_form = true},
    json::field<&Installed::sequence>("sequence"),
    json::field<&Installed::manifest_hash>("manifestHash"),
    json::field<&Installed::files>("files"));

}  // namespace

namespace {

// What a failure says of an entry on the way: a link there, no folder where one is needed, or a
// folder where a file goes.
enum class EntryFault { Link, NoFolder, Folder };

std::optional<EntryFault> entry_fault_of(const CoreError& error) {
  if (error.kind == CoreErrorKind::Invalid && error.message == kLinkInFolderMessage) return EntryFault::Link;
  if (error.kind != CoreErrorKind::Io) return std::nullopt;
  if (error.code == std::errc::not_a_directory) return EntryFault::NoFolder;
  if (error.code == std::errc::is_a_directory) return EntryFault::Folder;
  return std::nullopt;
}

// The first entry on the way to `path`, from the instance folder down, that shows `fault`: a
// link (at the path itself too), an entry that is no folder above the path's last part, or a
// folder at the path itself.
std::optional<std::string> entry_showing(InstallFolder& folder, std::string_view path, EntryFault fault) {
  for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
    const bool last = end == std::string_view::npos;
    std::string at(path.substr(0, end));
    auto info = folder.dir().stat_if_exists(at);
    if (!info || !*info) return std::nullopt;
    const platform::EntryKind kind = (*info)->kind;
    if ((fault == EntryFault::Link && kind == platform::EntryKind::Symlink) ||
        (fault == EntryFault::NoFolder && !last && kind != platform::EntryKind::Directory) ||
        (fault == EntryFault::Folder && last && kind == platform::EntryKind::Directory)) {
      return at;
    }
    if (last || kind != platform::EntryKind::Directory) return std::nullopt;
  }
}

// Whether `entry` is the file at `path` or a folder on its way: the player knows a failure there
// as the file's.
bool is_on_the_way(std::string_view entry, std::string_view path) {
  return path.starts_with(entry) && (path.size() == entry.size() || path[entry.size()] == '/');
}

// Making ".halvenrod" failed. A link or a file at its name is named, and so is the folder when it
// could not be made; once it stands there, what failed was the flush of the instance folder that
// holds its name, and the instance folder is named, as the player knows it.
CoreError making_state_folder_error(InstallFolder& folder, const std::filesystem::path& instance_folder,
                                    const platform::Error& failure) {
  CoreError error = instance_file_error(failure);
  if (error.kind == CoreErrorKind::Io && !entry_fault_of(error)) {
    auto made = folder.dir().stat_if_exists(".halvenrod");
    if (made && *made && (*made)->kind == platform::EntryKind::Directory) {
      return on_file(std::move(error), instance_entry_name(instance_folder, ""));
    }
  }
  return on_file(std::move(error), ".halvenrod");
}

}  // namespace

CoreError instance_file_error(const platform::Error& error) {
  if (error.is(platform::ErrorKind::Link)) return CoreError::invalid(kLinkInFolderMessage);
  return io_error(error);
}

CoreError on_file(CoreError error, std::string_view path) {
  if (error.kind != CoreErrorKind::Io && error.kind != CoreErrorKind::Invalid) return error;
  const std::string entry = std::exchange(error.entry, {});
  if (!entry.empty() && !is_on_the_way(entry, path)) path = entry;
  const std::string shown = text::decode_utf8_lossy(path);
  if (error.kind == CoreErrorKind::Io) error.message = shown + ": " + error.message;
  if (error.kind == CoreErrorKind::Invalid) error.message += " (" + shown + ")";
  return error;
}

std::string instance_entry_name(const std::filesystem::path& instance_folder, std::string_view relative) {
  return relative.empty() ? instance_folder.string() : std::string(relative);
}

CoreError on_entry_at_fault(InstallFolder& folder, CoreError error, std::string_view shown,
                            std::initializer_list<std::string_view> own) {
  if (const auto fault = entry_fault_of(error)) {
    for (std::string_view path : own) {
      if (auto at = entry_showing(folder, path, *fault)) {
        error.entry.clear();
        return on_file(std::move(error), *at);
      }
    }
  }
  return on_file(std::move(error), shown);
}

CoreResult<InstanceLock> lock_instance(const std::filesystem::path& instance_folder) {
  auto folder = open_install_folder(instance_folder);
  if (!folder) {
    // A link on the way is its own sentence; a failure of the disk names the folder.
    if (folder.error().kind != CoreErrorKind::Io) return std::unexpected(std::move(folder.error()));
    return std::unexpected(on_file(std::move(folder.error()), instance_entry_name(instance_folder, "")));
  }
  const auto at_lock = [&](CoreError error) {
    return std::unexpected(on_entry_at_fault(*folder, std::move(error), kInstanceLockFile, {kInstanceLockFile}));
  };
  if (auto ok = resolve_in_folder(*folder, kInstanceLockFile); !ok) return at_lock(std::move(ok.error()));
  if (auto ok = folder->dir().create_dirs(".halvenrod"); !ok) {
    return std::unexpected(making_state_folder_error(*folder, instance_folder, ok.error()));
  }
  if (auto ok = resolve_in_folder(*folder, kInstanceLockFile); !ok) return at_lock(std::move(ok.error()));
  auto lock = platform::FileLock::try_lock(folder->dir(), kInstanceLockFile);
  if (!lock) {
    if (lock.error().is(platform::ErrorKind::WouldBlock)) return std::unexpected(CoreError::invalid(kInstanceBusyMessage));
    return at_lock(instance_file_error(lock.error()));
  }
  return InstanceLock(instance_folder, std::move(*folder), std::move(*lock));
}

CoreResult<bool> managed_path_exists(InstanceLock& lock, std::string_view relative) {
  auto valid = validate_relative_path(relative);
  if (!valid) return std::unexpected(std::move(valid.error()));
  auto info = inspect_in_folder(lock.folder(), *valid);
  if (!info) return std::unexpected(std::move(info.error()));
  return info->has_value();
}

json::Result<Installed> parse_installed(std::string_view bytes) { return json::read_document(bytes, kInstalledTable); }

std::string write_installed(const Installed& installed) { return json::write_document(kInstalledTable, installed); }

CoreResult<Installed> read_installed(InstanceLock& lock) {
  auto present = managed_path_exists(lock, kStateFile);
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present) return Installed{};
  auto bytes = lock.folder().dir().read_file(kStateFile, kMaxStateBytes);
  if (!bytes) {
    if (bytes.error().is(platform::ErrorKind::TooLarge)) return std::unexpected(CoreError::invalid(kDamagedStateMessage));
    return std::unexpected(instance_file_error(bytes.error()));
  }
  auto installed = parse_installed(*bytes);
  if (!installed) return std::unexpected(CoreError::json(installed.error().text()));
  return std::move(*installed);
}

bool has_installed_manifest(const std::filesystem::path& instance_folder) {
  // A probe only: unlike lock_instance it must never create the folder.
  if (!platform::check_no_link_ancestors(instance_folder)) return false;
  auto folder = platform::Dir::open(instance_folder);
  if (!folder) return false;
  auto info = folder->stat(kInstalledManifestFile);
  return info && info->kind == platform::EntryKind::File;
}

CoreResult<void> store_installed_manifest(InstanceLock& lock, std::string_view text, std::string_view expected_hash) {
  const auto mismatch = [] { return std::unexpected(CoreError::invalid(kInstalledManifestMismatchMessage)); };
  if (text.size() > kMaxStateBytes) return mismatch();
  auto installed = read_installed(lock);
  if (!installed) return std::unexpected(std::move(installed.error()));
  if (installed->manifest_hash != expected_hash) return mismatch();
  if (sha256_hex(text) != expected_hash) return mismatch();
  if (auto ok = resolve_in_folder(lock.folder(), kInstalledManifestFile); !ok) return ok;
  // An unchanged release is not written again.
  if (auto current = lock.folder().dir().open_file(kInstalledManifestFile, platform::OpenOptions::read_only())) {
    std::string existing(text.size() + 1, '\0');
    std::size_t filled = 0;
    while (filled < existing.size()) {
      auto got = current->read(std::as_writable_bytes(std::span(existing.data() + filled, existing.size() - filled)));
      if (!got) return std::unexpected(io_error(got.error()));
      if (*got == 0) break;
      filled += *got;
    }
    if (std::string_view(existing.data(), filled) == text) return {};
  }
  return write_file_atomic(lock.folder(), kInstalledManifestFile, text);
}

std::string write_repair_summary(const RepairSummary& s) {
  std::string out;
  json::Writer w(out);
  w.begin_object()
      .key("releaseId").string(s.release_id)
      .key("repaired").u64(s.repaired)
      .key("quarantined").u64(s.quarantined)
      .key("checked").u64(s.checked)
      .end_object();
  return out;
}

}  // namespace halvenrod::core
