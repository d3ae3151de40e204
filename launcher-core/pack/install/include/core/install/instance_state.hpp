#pragma once
// The pack installer's bookkeeping inside an instance folder: the instance lock, the
// installed state, the installed manifest copy, and the summary the page is answered with.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/error.hpp"
#include "core/errors/core_error.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/file_lock.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kInstanceLockFile = ".halvenrod/instance.lock";
inline constexpr std::string_view kStateFile = ".halvenrod/state.json";
inline constexpr std::string_view kInstalledManifestFile = ".halvenrod/installed-manifest.json";
inline constexpr std::size_t kMaxStateBytes = 2097152;

inline constexpr std::string_view kInstanceBusyMessage = "Эта сборка уже запущена или обновляется";
inline constexpr std::string_view kDamagedStateMessage = "Повреждено состояние установки";
inline constexpr std::string_view kInstalledManifestMismatchMessage = "Манифест не соответствует установленной сборке.";

// Held for a whole operation on one instance; dropping it closes the folder and releases the
// lock. The lock is on an open file description, so it also keeps other processes out.
class InstanceLock {
 public:
  InstanceLock(std::filesystem::path path, InstallFolder folder, platform::FileLock lock)
      : path_(std::move(path)), folder_(std::move(folder)), lock_(std::move(lock)) {}

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] InstallFolder& folder() { return folder_; }
  // Closes the folder and hands over the lock alone, for a holder that outlives this
  // operation (the watcher of a running game).
  [[nodiscard]] platform::FileLock into_lock_file() && { return std::move(lock_); }

 private:
  std::filesystem::path path_;
  InstallFolder folder_;
  platform::FileLock lock_;
};

// Opens (creating) the instance folder and ".halvenrod", and takes the lock without waiting.
CoreResult<InstanceLock> lock_instance(const std::filesystem::path& instance_folder);

// Whether anything (file or folder) sits at the validated path; a link on the way is an error.
CoreResult<bool> managed_path_exists(InstanceLock& lock, std::string_view relative);

// The state of the last completed install; an absent file is the empty record.
struct Installed {
  std::uint64_t sequence = 0;
  std::string manifest_hash;
  std::vector<std::string> files;  // managed paths, manifest order
  friend bool operator==(const Installed&, const Installed&) = default;
};

json::Result<Installed> parse_installed(std::string_view bytes);
std::string write_installed(const Installed& installed);
CoreResult<Installed> read_installed(InstanceLock& lock);

// True only when ".halvenrod/installed-manifest.json" is a regular file reached without links.
// Takes no lock and creates nothing; every failure is false.
bool has_installed_manifest(const std::filesystem::path& instance_folder);

// Keeps the signed manifest text of the installed release, written only when it differs.
CoreResult<void> store_installed_manifest(InstanceLock& lock, std::string_view text, std::string_view expected_hash);

struct RepairSummary {
  std::string release_id;
  std::uint64_t repaired = 0;
  std::uint64_t quarantined = 0;
  std::uint64_t checked = 0;
  friend bool operator==(const RepairSummary&, const RepairSummary&) = default;
};

// {"releaseId","repaired","quarantined","checked"}, compact, in this order.
std::string write_repair_summary(const RepairSummary& summary);

// A failure below an instance folder: a link met on the way is refused as such, the rest are Io.
CoreError instance_file_error(const platform::Error& error);

// A failure on one file of the instance names that file, so the player knows what to look at:
// before the system's text of an I/O failure, after the sentence of a refusal. An I/O failure
// that knows its entry (CoreError::entry), one of the launcher's own met while handling the file,
// names that entry instead; one at the file or at a folder on its way names the file. A name that
// is not UTF-8 is shown with replacement characters, as the page can only show text.
CoreError on_file(CoreError error, std::string_view path);

// The name a failure shows for the entry at `relative` below the instance folder: that path, or
// for the instance folder itself (the empty path) the folder's full path, as the player knows it.
std::string instance_entry_name(const std::filesystem::path& instance_folder, std::string_view relative);

// on_file for a failure while handling `shown` through entries of the launcher's own as well
// (`own`: the paths it worked on below the instance folder, such as a cached copy or the
// download's part). A link on the way to one of them, an entry that is no folder where the way
// needs one, or a folder where a file goes, is the entry at fault and named instead of `shown`.
CoreError on_entry_at_fault(InstallFolder& folder, CoreError error, std::string_view shown,
                            std::initializer_list<std::string_view> own);

}  // namespace halvenrod::core
