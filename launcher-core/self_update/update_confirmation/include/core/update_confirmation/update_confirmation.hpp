#pragma once
// The two guards of an update transaction that run in the window launcher itself: a newly
// installed launcher confirms at start-up that it runs and is the signed file (the "ready"
// receipt the waiting helper looks for), and the start-up snapshot learns of the last rollback.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "core/launcher_update/release.hpp"
#include "core/launcher_update/updater_trust.hpp"
#include "core/update_transaction/transaction.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kNoInstallFolderMessage = "Нет папки установки";
inline constexpr std::string_view kBadUpdateStateMessage = "Неверное состояние обновления";
inline constexpr std::string_view kRunningNotSignedMessage = "Запущенный лаунчер не совпадает с подписанным выпуском";
inline constexpr std::string_view kRollbackNotice =
    "Новая версия не запустилась. Восстановлен предыдущий лаунчер; твои миры и настройки сохранены.";

// A pending transaction whose new release is this very launcher.
struct PendingConfirmation {
  std::filesystem::path launcher_folder;
  Job job;
};

// The quick half of the confirmation: reads only "pending.json". Nothing when no transaction
// waits for this launcher (none pending, another version, another executable name).
CoreResult<std::optional<PendingConfirmation>> find_update_to_confirm(const std::filesystem::path& executable,
                                                                      std::string_view running_version);

// The slow half: verifies the transaction's release again, hashes the running executable and
// writes the "ready" receipt. A release that no longer verifies (expired, overtaken, damaged)
// can never be confirmed: the transaction is recorded as rolled back and given up, the running
// launcher stays, and this succeeds so that the launcher is usable.
CoreResult<void> confirm_launcher_update(const UpdaterTrust& trust, const PendingConfirmation& pending,
                                         std::string_view running_version, const UnixClock& clock = unix_now);

// Both halves, one after the other.
CoreResult<void> acknowledge_launcher_update(const UpdaterTrust& trust, const std::filesystem::path& executable,
                                             std::string_view running_version, const UnixClock& clock = unix_now);

// kRollbackNotice while the last rollback or restore went back to the running version.
CoreResult<std::optional<std::string>> read_update_result(const std::filesystem::path& launcher_folder,
                                                          std::string_view running_version);

}  // namespace halvenrod::core
