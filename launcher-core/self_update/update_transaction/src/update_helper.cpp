/*
 * Swaps the launcher for a prepared candidate and puts the old one back when the new one does not
 * confirm itself in time. The transaction is found from the running helper's own path, and its
 * job, release and backup digest are checked before the launcher file is touched. Control then
 * goes from waiting for the parent, through locking, renaming and starting, to polling for a
 * receipt. The rollback branches and the separate restore step share one routine that rewrites the
 * old launcher from the helper's bytes. The installation lock covers changes to the launcher file
 * and is released before a launcher is started.
 */
#include "core/update_transaction/update_helper.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/crypto/uuid.hpp"
#include "common/text/utf8.hpp"
#include "core/digest/sha256.hpp"
#include "core/errors/platform_error.hpp"
#include "core/launcher_update/release.hpp"
#include "platform/clock.hpp"
#include "platform/crash_point.hpp"
#include "platform/dir.hpp"
#include "platform/process_handle.hpp"
#include "start_detached.hpp"

namespace halvenrod::core {
namespace {

constexpr std::string_view kBadHelperMessage = "Неверный helper";
constexpr std::string_view kOutsideFolderMessage = "Обновление запущено вне своей папки";
constexpr std::string_view kNoInstallFolderMessage = "Нет папки установки";
constexpr std::string_view kParentWaitMessage = "Не удалось дождаться закрытия исходного лаунчера";
// How long a process whose image can no longer be read is given to end.
constexpr std::chrono::milliseconds kDyingGrace{2000};
constexpr std::string_view kBadTransactionMessage = "Неверная транзакция обновления";
constexpr std::string_view kBadTransactionReleaseMessage = "Неверный выпуск транзакции обновления";
constexpr std::string_view kBadBackupLauncherMessage = "Резервный лаунчер повреждён";
constexpr std::string_view kLauncherChangedMessage = "Лаунчер изменился после подготовки обновления";
constexpr std::string_view kBackupCheckMessage = "Резервная копия не прошла проверку";
constexpr std::string_view kBadRestoreTransactionMessage = "Неверная транзакция восстановления";
constexpr std::string_view kBadRestoreReleaseMessage = "Неверный выпуск восстановления";
constexpr std::string_view kForeignLauncherMessage = "Этот резервный файл не относится к текущему лаунчеру";

CoreError invalid(std::string_view sentence) { return CoreError::invalid(sentence); }

// Carries an error from a result of one type into a function returning another. The error is moved
// out, so `result` must hold one and must not be read afterwards.
template <class T>
std::unexpected<CoreError> fail(CoreResult<T>& result) {
  return std::unexpected(std::move(result.error()));
}

// A file the transaction cannot do without: missing is an I/O error like any other.
CoreResult<std::string> read_required(InstallFolder& folder, std::string_view rel) {
  auto bytes = read_file_in_folder(folder, rel);
  if (!bytes) return fail(bytes);
  // The outer result says whether the read worked, the inner optional whether the file was there.
  if (!*bytes) return std::unexpected(io_error(platform::error_from_errno(ENOENT)).with_detail(std::string(rel)));
  return std::move(**bytes);
}

// The digest of the launcher file, or nothing when it cannot be opened or read.
std::optional<std::string> launcher_digest(InstallFolder& folder, std::string_view target) {
  auto file = folder.dir().open_file(target, platform::OpenOptions::read_only());
  // Callers compare this optional with the old digest, and an empty one is unequal to it. An
  // unreadable launcher therefore stops an update but makes a rollback write the file again.
  if (!file) return std::nullopt;
  auto digest = sha256_file_hex(std::move(*file));
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

// Stores the same receipt twice, first inside the transaction and then in kLastResultFile, so a
// crash between the writes still leaves the transaction's own record. It names the old version
// because that is what is installed again.
CoreResult<void> write_rolled_back(InstallFolder& folder, const Job& job) {
  const std::string receipt =
      write_receipt({.id = job.id, .version = job.old_version, .status = std::string(kRolledBackStatus)});
  if (auto ok = write_file_atomic(folder, transaction_file(job.id, "result.json"), receipt); !ok) return ok;
  platform::crash_point("helper-rolled-back-result");
  return write_file_atomic(folder, kLastResultFile, receipt);
}

std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// The same transaction checks of a job for both steps; `message` is the step's own refusal.
CoreResult<Job> read_transaction_job(InstallFolder& folder, const HelperLocation& where, std::string_view message) {
  auto bytes = read_required(folder, transaction_file(where.id, "job.json"));
  if (!bytes) return fail(bytes);
  auto job = read_job(*bytes);
  if (!job) return fail(job);
  // A job.json copied from another transaction carries a different id and is refused. The target
  // is later joined to the launcher folder and overwritten, so it must pass the name rule, which
  // rejects separators as in a/b.
  if (job->id != where.id || !check_launcher_exe_name(job->target)) return std::unexpected(invalid(message));
  return job;
}

CoreResult<void> check_paths(InstallFolder& folder, std::string_view id, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto ok = resolve_in_folder(folder, transaction_file(id, name)); !ok) return ok;
  }
  return {};
}

}  // namespace

// Takes the path apart from its end without looking at the disk. For
// /opt/game/.launcher-updates/f81d4fae-7dec-11d0-a765-00a0c91e6bf6/helper.exe the result is
// /opt/game and that UUID.
CoreResult<HelperLocation> parse_helper_path(const std::filesystem::path& executable) {
  const std::filesystem::path transaction = executable.parent_path();
  // A bare helper.exe has an empty parent and the root is its own parent; neither gives a folder
  // to read an id from.
  if (transaction.empty() || transaction == executable) return std::unexpected(invalid(kBadHelperMessage));
  const std::string id = transaction.filename().string();
  if (!text::is_valid_utf8(id)) return std::unexpected(invalid(kBadHelperMessage));
  const std::filesystem::path updates = transaction.parent_path();
  if (!crypto::Uuid::parse(id) || executable.filename() != kHelperFileName || updates.filename() != kUpdatesFolder) {
    return std::unexpected(invalid(kOutsideFolderMessage));
  }
  const std::filesystem::path launcher_folder = updates.parent_path();
  // A relative path that begins at the updates folder passes the checks above but has nothing over
  // it.
  if (launcher_folder.empty() || launcher_folder == updates) return std::unexpected(invalid(kNoInstallFolderMessage));
  return HelperLocation{launcher_folder, id};
}

bool is_update_helper(const std::filesystem::path& executable) { return parse_helper_path(executable).has_value(); }

// Succeeds when the parent is known to have ended and treats doubt as a refusal, because the swap
// must not run beside the launcher that prepared it. Quick checks come first; the full timeout is
// spent once the process is recognised as our launcher.
CoreResult<void> wait_parent_exit(std::uint32_t pid, const std::filesystem::path& launcher,
                                  std::chrono::milliseconds timeout) {
  // No process can carry such an id: whatever ran under it is gone.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return {};
  auto process = platform::ProcessHandle::open(static_cast<int>(pid));
  if (!process) {
    // The parent may be gone before the helper gets here, which is success. Other errors do not
    // tell whether it still runs.
    if (process.error().is(platform::ErrorKind::NotFound)) return {};
    return std::unexpected(io_error(process.error()).with_detail("watching the launcher that prepared the update"));
  }
  auto ended_now = [&]() -> bool {
    auto ended = process->wait_exit_for(std::chrono::milliseconds(0));
    return ended && *ended;
  };
  if (ended_now()) return {};
  auto image = process->executable_path();
  if (!image) {
    // A process on its way out loses its image a moment before it counts as ended: the
    // launcher that has just started us is usually exactly there.
    auto ended = process->wait_exit_for(std::min(timeout, kDyingGrace));
    if (ended && *ended) return {};
    return std::unexpected(invalid(kParentWaitMessage));
  }
  // The id may have been reused by an unrelated program; only our own launcher is waited for.
  if (canonical_or_none(*image) == canonical_or_none(launcher)) {
    auto ended = process->wait_exit_for(timeout);
    if (ended && *ended) return {};
    return std::unexpected(invalid(kParentWaitMessage));
  }
  if (ended_now()) return {};
  return std::unexpected(invalid(kParentWaitMessage));
}

// Within one file system the rename replaces the target in a single step, and the directory flush
// makes it survive a power loss. A flush error arrives after the swap has happened, so failure
// does not mean that the old file is still in place.
CoreResult<void> replace_launcher_file(InstallFolder& folder, std::string_view target, std::string_view replacement) {
  if (auto ok = folder.dir().rename(replacement, target); !ok) {
    return std::unexpected(io_error(ok.error()).with_detail("replacing the launcher"));
  }
  if (auto ok = folder.dir().sync(); !ok) return std::unexpected(io_error(ok.error()).with_detail("flushing the launcher folder"));
  return {};
}

CoreResult<platform::Child> start_launcher_process(const std::filesystem::path& launcher) {
  return detail::start_detached(launcher, {}, "starting the launcher");
}

// Brings back the old launcher and clears the pending job; callers hold the installation lock. It
// can be repeated after a crash, since a file that already has the old digest is left alone.
// `backup` is the content itself, checked before it can replace anything.
CoreResult<void> verify_backup(InstallFolder& folder, const Job& job, std::string_view backup) {
  if (sha256_hex(backup) != job.old_sha256) return std::unexpected(invalid(kBackupCheckMessage));
  if (auto ok = resolve_in_folder(folder, job.target); !ok) return ok;
  if (launcher_digest(folder, job.target) != job.old_sha256) {
    if (auto ok = check_launcher_exe_name(job.target); !ok) return ok;
    if (auto ok = resolve_in_folder(folder, job.target); !ok) return ok;
    // Written whole and flushed under a fresh name first, so a crash leaves either the file
    // that was there or the complete old launcher, never a torn one.
    const std::string temp =
        std::string(kUpdatesFolder) + "/restore-" + crypto::Uuid::random_v4().to_string() + ".tmp";
    if (auto ok = resolve_in_folder(folder, temp); !ok) return ok;
    platform::Dir& dir = folder.dir();
    if (auto made = dir.create_dirs(kUpdatesFolder, 0700); !made) return std::unexpected(io_error(made.error()));
    auto options = platform::OpenOptions::create_new_file();
    options.mode = kProgramMode;
    options.exact_mode = true;
    auto file = dir.open_file(temp, options);
    if (!file) return std::unexpected(io_error(file.error()).with_detail("creating " + temp));
    if (auto ok = file->write_all(backup); !ok) return std::unexpected(io_error(ok.error()).with_detail("writing " + temp));
    // Flushed before the rename; otherwise a power loss could leave the launcher's name on
    // incomplete data.
    if (auto ok = file->sync(); !ok) return std::unexpected(io_error(ok.error()).with_detail("flushing " + temp));
    // Linux refuses to run a program that is still open for writing, and this one is started soon
    // after.
    file->close();
    platform::crash_point("restore-backup-written");
    if (auto ok = dir.rename(temp, job.target); !ok) {
      return std::unexpected(io_error(ok.error()).with_detail("putting the old launcher back"));
    }
    if (auto ok = dir.sync(); !ok) return std::unexpected(io_error(ok.error()));
    platform::crash_point("restore-backup-in-place");
  }
  // Removed last, so a crash before this point leaves the pending job on disk. A repeated restore
  // may find it already gone.
  if (auto removed = folder.dir().remove_file(kPendingJobFile); !removed && !removed.error().is(platform::ErrorKind::NotFound)) {
    return std::unexpected(io_error(removed.error()).with_detail("removing pending.json"));
  }
  return {};
}

// Success covers two ends: the new launcher confirmed itself, or the old one was put back,
// recorded and started. The stored receipt tells them apart.
CoreResult<void> apply_launcher_update(const UpdaterTrust& trust, const std::filesystem::path& executable,
                                       const HelperSettings& settings) {
  auto where = parse_helper_path(executable);
  if (!where) return fail(where);
  auto folder = open_install_folder(where->launcher_folder);
  if (!folder) return fail(folder);
  const std::string& id = where->id;
  if (auto ok = check_paths(*folder, id, {"job.json", "release.json", "candidate.exe", kHelperFileName}); !ok) return ok;

  auto job = read_transaction_job(*folder, *where, kBadTransactionMessage);
  if (!job) return fail(job);
  auto release_text = read_required(*folder, transaction_file(id, "release.json"));
  if (!release_text) return fail(release_text);
  auto highest = read_highest_release(*folder);
  if (!highest) return fail(highest);
  std::optional<std::string_view> highest_text;
  if (*highest) highest_text = **highest;
  auto release = verify_launcher_release(trust, *release_text, job->old_version, highest_text);
  if (!release) return fail(release);
  if (release->version != job->new_version) return std::unexpected(invalid(kBadTransactionReleaseMessage));
  auto new_version = parse_launcher_version(release->version);
  if (!new_version) return fail(new_version);
  auto old_version = parse_launcher_version(job->old_version);
  if (!old_version) return fail(old_version);
  // A job from 0.4.19 to 0.5.0 goes on; one from 0.5.0 to 0.5.0 stops here.
  if (!(*new_version > *old_version)) return std::unexpected(invalid(kBadTransactionReleaseMessage));

  const std::string candidate_rel = transaction_file(id, "candidate.exe");
  auto candidate = read_required(*folder, candidate_rel);
  if (!candidate) return fail(candidate);
  // The helper doubles as the backup, so its digest must be that of the old launcher. Its bytes
  // stay in memory from here on, and a later rollback does not read the file again.
  auto backup = read_required(*folder, transaction_file(id, kHelperFileName));
  if (!backup) return fail(backup);
  if (sha256_hex(*backup) != job->old_sha256) return std::unexpected(invalid(kBadBackupLauncherMessage));

  if (auto ok = resolve_in_folder(*folder, job->target); !ok) return ok;
  const std::filesystem::path target = where->launcher_folder / job->target;
  if (auto ok = wait_parent_exit(job->parent_pid, target, settings.parent_wait); !ok) return ok;

  // A candidate damaged since the preparation is never installed: undo the transaction instead.
  if (!check_update_file(*release, *candidate)) return restore_launcher_update(trust, executable);

  auto lock = lock_installation(where->launcher_folder);
  if (!lock) return fail(lock);
  platform::crash_point("helper-locked");
  // The launcher may have been replaced since the preparation. Going on would overwrite a program
  // that the backup does not hold.
  if (launcher_digest(*folder, job->target) != job->old_sha256) return std::unexpected(invalid(kLauncherChangedMessage));
  // Read and checked again because the first check ran without the lock, and the file under this
  // name is what the rename installs.
  candidate = read_required(*folder, candidate_rel);
  if (!candidate) return fail(candidate);
  if (auto ok = check_update_file(*release, *candidate); !ok) return ok;

  platform::crash_point("helper-before-swap");
  if (auto swapped = replace_launcher_file(*folder, job->target, candidate_rel); !swapped) {
    // The error may come from the flush after a finished rename, so the launcher's digest decides
    // whether it must be rewritten. The swap error is still returned once the old launcher has
    // started.
    if (auto ok = verify_backup(*folder, *job, *backup); !ok) return ok;
    lock->unlock();
    if (auto old = start_launcher_process(target); !old) return fail(old);
    return swapped;
  }
  platform::crash_point("helper-swapped");

  // The new launcher takes the installation lock itself as it starts.
  lock->unlock();
  auto started = start_launcher_process(target);
  if (!started) {
    auto relock = lock_installation(where->launcher_folder);
    if (!relock) return fail(relock);
    if (auto ok = verify_backup(*folder, *job, *backup); !ok) return ok;
    relock->unlock();
    if (auto old = start_launcher_process(target); !old) return fail(old);
    return fail(started);
  }
  platform::crash_point("helper-started");

  const std::string ready_rel = transaction_file(id, "ready.json");
  const auto deadline = platform::monotonic_now() + settings.confirmation_wait;
  bool confirmed = false;
  for (;;) {
    // Looked at before the deadline test, so a receipt written at the last moment counts.
    if (auto ok = resolve_in_folder(*folder, ready_rel); !ok) return ok;
    // An absent, unreadable or malformed receipt counts as not ready yet and is looked at again on
    // the next pass. Id and version must match, so a receipt of another transaction confirms
    // nothing here.
    if (auto bytes = read_file_in_folder(*folder, ready_rel); bytes && *bytes) {
      auto receipt = read_receipt(**bytes);
      if (receipt && receipt->id == id && receipt->version == release->version && receipt->status == kReadyStatus) {
        confirmed = true;
        break;
      }
    }
    auto ended = started->try_wait();
    if (!ended) return std::unexpected(io_error(ended.error()).with_detail("watching the new launcher"));
    if (*ended) break;
    if (platform::monotonic_now() >= deadline) break;
    std::this_thread::sleep_for(settings.confirmation_poll);
  }

  if (confirmed) {
    const std::string receipt =
        write_receipt({.id = id, .version = release->version, .status = std::string(kConfirmedStatus)});
    // The result is stored before the pending job is removed. A crash in between leaves both,
    // while the reverse order could leave neither.
    if (auto ok = write_file_atomic(*folder, transaction_file(id, "result.json"), receipt); !ok) return ok;
    platform::crash_point("helper-confirmed");
    if (auto removed = folder->dir().remove_file(kPendingJobFile); !removed) {
      return std::unexpected(io_error(removed.error()).with_detail("removing pending.json"));
    }
    return {};
  }

  platform::crash_point("helper-not-confirmed");
  auto status = started->try_wait();
  if (!status) return std::unexpected(io_error(status.error()));
  // After a timeout the new launcher still runs. It is killed and waited for, so that it is gone
  // and no longer holds the installation lock when that is taken below.
  if (!*status) {
    if (auto killed = started->kill(); !killed) return std::unexpected(io_error(killed.error()).with_detail("ending the new launcher"));
    if (auto waited = started->wait(); !waited) return std::unexpected(io_error(waited.error()));
  }
  auto relock = lock_installation(where->launcher_folder);
  if (!relock) return fail(relock);
  if (auto ok = verify_backup(*folder, *job, *backup); !ok) return ok;
  if (auto ok = write_rolled_back(*folder, *job); !ok) return ok;
  relock->unlock();
  if (auto old = start_launcher_process(target); !old) return fail(old);
  return {};
}

// Undoes a transaction whether or not the swap took place. It does not ask for candidate.exe,
// since a swap moves that file away and a damaged one may be the reason for the undo.
CoreResult<void> restore_launcher_update(const UpdaterTrust& trust, const std::filesystem::path& executable) {
  auto where = parse_helper_path(executable);
  if (!where) return fail(where);
  auto folder = open_install_folder(where->launcher_folder);
  if (!folder) return fail(folder);
  const std::string& id = where->id;
  if (auto ok = check_paths(*folder, id, {"job.json", "release.json", kHelperFileName}); !ok) return ok;

  auto job = read_transaction_job(*folder, *where, kBadRestoreTransactionMessage);
  if (!job) return fail(job);
  auto release_text = read_required(*folder, transaction_file(id, "release.json"));
  if (!release_text) return fail(release_text);
  // The signature still counts, the expiry does not: an old transaction can always be undone.
  auto release = open_release_envelope(update_trust_config(trust), *release_text);
  if (!release) return fail(release);
  // Opening the envelope takes nothing from the job, so the release is tied to this launcher and
  // this transaction here.
  if (release->product != kReleaseProduct || release->platform != kReleasePlatform ||
      release->channel != kReleaseChannel || release->version != job->new_version) {
    return std::unexpected(invalid(kBadRestoreReleaseMessage));
  }
  auto backup = read_required(*folder, transaction_file(id, kHelperFileName));
  if (!backup) return fail(backup);
  if (sha256_hex(*backup) != job->old_sha256) return std::unexpected(invalid(kBadBackupLauncherMessage));

  auto lock = lock_installation(where->launcher_folder);
  if (!lock) return fail(lock);
  if (auto ok = resolve_in_folder(*folder, job->target); !ok) return ok;
  // A missing launcher is accepted: nothing foreign would be lost, and verify_backup writes the
  // file anew. Other open errors stop the restore because the content cannot be judged.
  auto current = folder->dir().open_file(job->target, platform::OpenOptions::read_only());
  if (current) {
    auto digest = sha256_file_hex(std::move(*current));
    if (!digest) return fail(digest);
    // Only the old or the new launcher may be overwritten: anything else is not ours.
    if (*digest != release->sha256 && *digest != job->old_sha256) return std::unexpected(invalid(kForeignLauncherMessage));
  } else if (!current.error().is(platform::ErrorKind::NotFound)) {
    return std::unexpected(io_error(current.error()).with_detail("opening the launcher"));
  }
  if (auto ok = verify_backup(*folder, *job, *backup); !ok) return ok;
  if (auto ok = write_rolled_back(*folder, *job); !ok) return ok;
  lock->unlock();
  if (auto old = start_launcher_process(where->launcher_folder / job->target); !old) return fail(old);
  return {};
}

}  // namespace halvenrod::core
