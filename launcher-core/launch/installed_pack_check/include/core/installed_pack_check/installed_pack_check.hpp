#pragma once
// Proof from the disk alone that an instance still holds the release the last online install
// left there, for the starts that cannot repair a pack (offline and LAN): no unfinished
// update, the stored signed manifest intact and belonging to the installed state, nothing
// foreign in "mods", every listed file present (managed ones byte-identical). It only reads;
// a failure records "offline_files_incomplete" and sends the player to an online start.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"
#include "core/errors/progress.hpp"
#include "core/install/instance_state.hpp"
#include "core/manifest/manifest.hpp"
#include "platform/error.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kUnfinishedUpdateMessage = "Заверши обновление сборки через интернет.";
inline constexpr std::string_view kOfflineNeedsOnlineCheckMessage =
    "Один раз проверь сборку через интернет для автономного запуска.";
inline constexpr std::string_view kLanNeedsOnlineCheckMessage = "Один раз проверь сборку через интернет для запуска по LAN";
inline constexpr std::string_view kInstalledPackMismatchMessage =
    "Манифест не соответствует установленной сборке. Проверь её через интернет.";
inline constexpr std::string_view kForeignModsMessage = "В папке mods есть посторонние файлы. Проверь сборку через интернет.";

// Only the wording of a missing installed manifest differs between the two starts.
enum class PackCheckKind : std::uint8_t { Offline, Lan };

struct CheckedPack {
  Manifest manifest;
  RepairSummary summary;  // releaseId, checked = the manifest's file count, nothing repaired
};

// Runs with the instance lock held by the caller; sends "verify" progress per file.
CoreResult<CheckedPack> check_installed_pack(InstanceLock& lock, const LauncherConfig& config,
                                             std::string_view expected_server_id, EventSink& events,
                                             PackCheckKind kind);

// True when a listed path is not one of the manifest's (exact bytes).
bool has_foreign_file(const std::vector<std::string>& listed, const std::unordered_set<std::string>& manifest_paths);

// A missing file is the "check it online once" sentence; anything else is the Io kind.
CoreError offline_io_error(const platform::Error& error, PackCheckKind kind);

// "Файлу <path> требуется восстановление через интернет."
std::string file_needs_repair_message(std::string_view path);

}  // namespace halvenrod::core
