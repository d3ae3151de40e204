#pragma once
// The launcher replaces its own executable through a transaction kept on disk beside it, so
// that a helper copy, the new launcher or the recovery script can carry it on, and repeat
// any step after a crash, from the files alone. This header holds the layout, its two
// records, the preparation done by the running launcher and the installation lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "core/launcher_update/release.hpp"
#include "core/launcher_update/update_files.hpp"
#include "core/launcher_update/updater_trust.hpp"
#include "core/paths/install_folder.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"

namespace halvenrod::core {

// Paths relative to the launcher folder; the shared ones are in update_files.hpp.
inline constexpr std::string_view kRecoveryScriptFile = "HALVENROD-Recover.sh";
// The script's first two lines: how a preparation knows the file is its own to replace.
inline constexpr std::string_view kRecoveryScriptMarker = "#!/bin/sh\n# HALVENROD launcher recovery v1\n";
inline constexpr std::string_view kHelperFileName = "helper.exe";
inline constexpr std::string_view kApplyUpdateSwitch = "--apply-launcher-update";
inline constexpr std::string_view kRestoreUpdateSwitch = "--restore-launcher-update";
// Programs the transaction writes must stay runnable.
inline constexpr unsigned kProgramMode = 0755;

inline constexpr std::string_view kNoLauncherFolderMessage = "Нет папки лаунчера";
inline constexpr std::string_view kForeignRecoveryFileMessage = "Файл восстановления занят другим файлом";
inline constexpr std::string_view kUpToDateMessage = "Установлена актуальная версия лаунчера";
inline constexpr std::string_view kBadLauncherPathMessage = "Неверный путь лаунчера";
inline constexpr std::string_view kCorruptUpdateMessage = "Файл обновления повреждён. Текущий лаунчер сохранён";
inline constexpr std::string_view kNotLauncherProgramMessage = "Обновление не является лаунчером для Linux x64";
inline constexpr std::string_view kBadExeNameMessage = "Неверное имя исполняемого файла лаунчера";
inline constexpr std::string_view kLauncherAlreadyOpenMessage = "Лаунчер уже открыт. Переключись в его окно";

// One transaction: ".launcher-updates/<id>/job.json", and the same bytes in "pending.json".
struct Job {
  std::string id;
  std::string target;  // file name of the launcher executable in the launcher folder
  std::uint32_t parent_pid = 0;
  std::string old_version;
  std::string old_sha256;
  std::string new_version;
};

// A statement about one transaction: status "ready", "confirmed" or "rolledBack".
struct Receipt {
  std::string id;
  std::string version;
  std::string status;
};

inline constexpr std::string_view kReadyStatus = "ready";
inline constexpr std::string_view kConfirmedStatus = "confirmed";
inline constexpr std::string_view kRolledBackStatus = "rolledBack";

// Both records: a JSON object, every member once, unknown members skipped; Json kind on failure.
CoreResult<Job> read_job(std::string_view bytes);
CoreResult<Receipt> read_receipt(std::string_view bytes);
// Compact JSON, members in declaration order.
std::string write_job(const Job& job);
std::string write_receipt(const Receipt& receipt);

// ".launcher-updates/<id>" and a file inside it.
std::string transaction_folder(std::string_view id);
std::string transaction_file(std::string_view id, std::string_view name);

// The recovery script that starts the transaction's helper copy from the script's own folder.
std::string recovery_script(std::string_view id);

// The downloaded file is the signed one and an x86-64 Linux program.
CoreResult<void> check_update_file(const Release& release, std::string_view bytes);

// The launcher executable's file name: one plain component, 1..240 bytes, no device stem and
// none of the characters a file name must not carry.
CoreResult<void> check_launcher_exe_name(std::string_view name);

// Lays the transaction down beside `executable` (folder, release, candidate, helper copy, job,
// pending marker, recovery script, in that order) and answers the helper copy's path. What
// was written stays when a later step fails.
CoreResult<std::filesystem::path> prepare_update_transaction(const UpdaterTrust& trust,
                                                             const std::filesystem::path& executable,
                                                             std::string_view running_version,
                                                             std::string_view release_text,
                                                             std::string_view candidate);

// Starts the helper copy with the apply switch, detached from this process's session, with
// null standard streams and no descriptor of ours; it is not waited for.
CoreResult<platform::Child> start_update_helper(const std::filesystem::path& helper);

// The exclusive lock on ".launcher-updates/installation.lock" that keeps one launcher (window,
// console run, helper or restore step) working on an installation; held until dropped.
CoreResult<platform::FileLock> lock_installation(const std::filesystem::path& launcher_folder);

}  // namespace halvenrod::core
