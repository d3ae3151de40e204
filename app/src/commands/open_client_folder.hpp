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

std::expected<void, std::string> open_client_folder(AppState& state, AppServices& services,
                                                    std::string_view server_id, bool logs);

}  // namespace halvenrod::app
