/*
 * Lets a freshly swapped-in launcher prove itself from its own process. The pending job is passed
 * on only if it names this version and file name; then the release is verified again, the
 * executable hashed and a ready receipt written for the transaction. The state lives in files of
 * the install folder, which each step reopens. A release that is missing or fails verification
 * ends the transaction instead, while a wrong hash is returned as an error with the job still
 * pending. A separate reader turns the last result into a notice.
 */
#include "core/update_confirmation/update_confirmation.hpp"

#include "common/crypto/uuid.hpp"
#include "core/digest/sha256.hpp"
#include "core/errors/platform_error.hpp"
#include "core/launcher_update/update_files.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/dir.hpp"

namespace halvenrod::core {
namespace {

// Gives up a transaction that can never be confirmed: its own result says rolled back (the
// old version, as every rollback records) and nothing is pending any more. The launcher file
// is left as it is: it is the one running.
CoreResult<void> abandon(InstallFolder& folder, const Job& job) {
  const Receipt receipt{job.id, job.old_version, std::string(kRolledBackStatus)};
  // Result first, pending job second: if this write fails, the job is still pending and the next
  // start can try again. The other order could drop the transaction without a recorded result.
  if (auto ok = write_file_atomic(folder, transaction_file(job.id, "result.json"), write_receipt(receipt)); !ok) {
    return ok;
  }
  if (auto ok = resolve_in_folder(folder, kPendingJobFile); !ok) return ok;
  // A job file that is already gone counts as removed.
  if (auto removed = folder.dir().remove_file(kPendingJobFile); !removed && !removed.error().is(platform::ErrorKind::NotFound)) {
    return std::unexpected(io_error(removed.error()));
  }
  return {};
}

CoreResult<std::string> hash_launcher_file(InstallFolder& folder, std::string_view target) {
  if (auto ok = resolve_in_folder(folder, target); !ok) return std::unexpected(std::move(ok.error()));
  auto file = folder.dir().open_file(target, platform::OpenOptions::read_only());
  if (!file) return std::unexpected(io_error(file.error()));
  return sha256_file_hex(std::move(*file));
}

}  // namespace

CoreResult<std::optional<PendingConfirmation>> find_update_to_confirm(const std::filesystem::path& executable,
                                                                      std::string_view running_version) {
  // A bare name such as halvenrod has no parent path, and the root directory is its own parent;
  // neither gives a folder to open.
  if (!executable.has_parent_path() || executable.parent_path() == executable) {
    return std::unexpected(CoreError::invalid(kNoInstallFolderMessage));
  }
  auto folder = open_install_folder(executable.parent_path());
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto pending = read_file_in_folder(*folder, kPendingJobFile);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (!*pending) return std::optional<PendingConfirmation>();

  auto job = read_job(**pending);
  if (!job) return std::unexpected(std::move(job.error()));
  // The id becomes part of the paths that transaction_file builds, so it must be a UUID before any
  // of them is used.
  if (!crypto::Uuid::parse(job->id)) return std::unexpected(CoreError::invalid(kBadUpdateStateMessage));
  // Another version's transaction, or another executable's: the old launcher started again
  // after a failed update, or a launcher that is not the one being replaced.
  if (job->new_version != running_version) return std::optional<PendingConfirmation>();
  if (executable.filename().string() != job->target) return std::optional<PendingConfirmation>();
  return std::optional<PendingConfirmation>(PendingConfirmation{executable.parent_path(), std::move(*job)});
}

CoreResult<void> confirm_launcher_update(const UpdaterTrust& trust, const PendingConfirmation& pending,
                                         std::string_view running_version, const UnixClock& clock) {
  auto folder = open_install_folder(pending.launcher_folder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const Job& job = pending.job;
  auto release_text = read_file_in_folder(*folder, transaction_file(job.id, "release.json"));
  if (!release_text) return std::unexpected(std::move(release_text.error()));
  // Read before the test for a missing release document, so an unreadable highest file is returned
  // as an error and doesn't give the transaction up.
  auto highest = read_highest_release(*folder);
  if (!highest) return std::unexpected(std::move(highest.error()));
  if (!*release_text) return abandon(*folder, job);
  std::optional<std::string_view> stored;
  if (*highest) stored = **highest;
  // The stored highest counts here too: once 0.4.20 at sequence 21 was accepted, a pending 0.4.19
  // at 20 no longer verifies.
  auto release = verify_launcher_release(trust, **release_text, running_version, stored, clock);
  // A helper that died after the swap leaves this launcher unconfirmed for good once its
  // release stops verifying; refusing then would lock the player out of every start.
  if (!release) return abandon(*folder, job);

  auto digest = hash_launcher_file(*folder, job.target);
  if (!digest) return std::unexpected(std::move(digest.error()));
  // Unlike a release that doesn't verify, a wrong file is an error: no receipt is written and the
  // job stays pending.
  if (*digest != release->sha256) return std::unexpected(CoreError::invalid(kRunningNotSignedMessage));
  const Receipt ready{job.id, std::string(running_version), std::string(kReadyStatus)};
  return write_file_atomic(*folder, transaction_file(job.id, "ready.json"), write_receipt(ready));
}

CoreResult<void> acknowledge_launcher_update(const UpdaterTrust& trust, const std::filesystem::path& executable,
                                             std::string_view running_version, const UnixClock& clock) {
  auto pending = find_update_to_confirm(executable, running_version);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (!*pending) return {};
  return confirm_launcher_update(trust, **pending, running_version, clock);
}

CoreResult<std::optional<std::string>> read_update_result(const std::filesystem::path& launcher_folder,
                                                          std::string_view running_version) {
  auto folder = open_install_folder(launcher_folder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto bytes = read_file_in_folder(*folder, kLastResultFile);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::optional<std::string>();
  auto receipt = read_receipt(**bytes);
  // A receipt that doesn't parse gives no notice, whereas a file that can't be read is an error
  // above. What abandon records isn't seen here: it writes the transaction's own result.json, not
  // this file.
  if (receipt && receipt->status == kRolledBackStatus && receipt->version == running_version) {
    return std::optional<std::string>(std::string(kRollbackNotice));
  }
  return std::optional<std::string>();
}

}  // namespace halvenrod::core
