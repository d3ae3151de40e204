#include "core/update_cli/update_cli.hpp"

#include "core/launcher_update/update_check.hpp"
#include "core/update_download/update_download.hpp"
#include "core/update_transaction/transaction.hpp"

namespace halvenrod::core {

CoreResult<void> run_update_cli(const UpdaterTrust& trust, const std::filesystem::path& executable,
                                std::string_view running_version) {
  if (!executable.has_parent_path() || executable.parent_path() == executable) {
    return std::unexpected(CoreError::invalid(kMissingInstallationMessage));
  }
  const std::filesystem::path folder = executable.parent_path();
  // Taken before any network access: a launcher window that is open wins.
  auto lock = lock_installation(folder);
  if (!lock) return std::unexpected(std::move(lock.error()));

  auto fetched = fetch_launcher_release(trust, folder, running_version);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  if (fetched->release.version == running_version) return {};

  auto bytes = download_launcher_update(fetched->release, trust, folder);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto helper = prepare_update_transaction(trust, executable, running_version, fetched->text, *bytes);
  if (!helper) return std::unexpected(std::move(helper.error()));
  // Not waited for: the helper waits for this process to end before it touches the launcher.
  auto started = start_update_helper(*helper);
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

}  // namespace halvenrod::core
