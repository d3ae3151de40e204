#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "state/app_services.hpp"
#include "state/app_state.hpp"

namespace halvenrod::app {

inline constexpr std::string_view kInstallFirst = "Сначала установи сборку";
inline constexpr std::string_view kLogsAfterFirstStart = "Папка логов появится после первого запуска";
inline constexpr std::string_view kFolderOpenFailed = "Не удалось открыть папку";

// Checks the folder and starts the opener on it; `done` hears the outcome once, on this thread
// for a refusal, else on whatever thread the opener's end is known.
void open_client_folder(AppState& state, AppServices& services, std::string_view server_id, bool logs,
                        AppServices::FolderOpened done);

}  // namespace halvenrod::app
