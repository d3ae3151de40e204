/*
 * Russian sentences the player sees when a command declines to run, grouped by what blocks it: an
 * operation already under way, a running game, an unfinished start-up, or something this launcher
 * is not set up for. The commands hand them to refuse() or to HALV_TAKE_OPERATION_LOCK, which end
 * the command with that text as its error. Being inline constexpr views over literals, they can be
 * included from several command files and stay valid for the whole run.
 */
#pragma once
// Refusal sentences shared by the commands.

#include <string_view>

namespace halvenrod::app {

inline constexpr std::string_view kBusyOperation = "Дождись завершения текущей операции";  // A
// Used by run_flow, so preparing a server and launching it online share this sentence.
inline constexpr std::string_view kBusyPack = "Сборка уже обновляется";                     // B
inline constexpr std::string_view kBusyLauncher = "Лаунчер занят";                          // C

inline constexpr std::string_view kGameRunningAccount = "Заверши игру перед сменой аккаунта";
inline constexpr std::string_view kGameRunningLogout = "Заверши игру перед выходом из аккаунта";
inline constexpr std::string_view kGameRunningRenew = "Заверши игру перед обновлением сессии";
// Shared by the get, upload and reset skin commands, so even reading the skin answers with it.
inline constexpr std::string_view kGameRunningSkin = "Заверши Minecraft перед изменением скина";
inline constexpr std::string_view kGameRunningName = "Заверши Minecraft перед сменой ника";
inline constexpr std::string_view kGameAlreadyRunning = "Игра уже запущена";
// Covers two cases in pack_install_plan_command: a running game and the verification profile.
inline constexpr std::string_view kPlanUnavailable = "Проверка недоступна во время запуска игры";
inline constexpr std::string_view kGameRunningUpdate = "Закрой Minecraft перед обновлением лаунчера";

inline constexpr std::string_view kWaitForStartup = "Дождись завершения запуска лаунчера";
inline constexpr std::string_view kOfflineUnavailable = "Автономный запуск сейчас недоступен.";
inline constexpr std::string_view kLanUnavailable = "Запуск по LAN сейчас недоступен";
inline constexpr std::string_view kVerificationNoInstall = "В проверочном профиле установка и запуск игры выключены";

inline constexpr std::string_view kLanNotConfigured = "Для этого лаунчера не настроен вход по LAN";
// Covers three cases in set_lan_trust_command: the verification profile, a running game, and an
// account flow still in progress.
inline constexpr std::string_view kLanTrustUnavailable = "Настройка доверенного устройства сейчас недоступна";
inline constexpr std::string_view kFinishSignInFirst = "Заверши подтверждение HALV ID перед обновлением";
inline constexpr std::string_view kUpdateOnlyInstalled = "Обновление доступно только в установленном лаунчере";
inline constexpr std::string_view kAutoUpdateOnlyInstalled = "Автообновление доступно в установленном лаунчере";
inline constexpr std::string_view kNoLauncherFolder = "Нет папки лаунчера";
inline constexpr std::string_view kBrowserFailed = "Не удалось открыть браузер";

// Answer of commands whose subsystem this build does not carry yet.
inline constexpr std::string_view kNotAvailableYet = "Эта функция пока недоступна в этой версии лаунчера";

}  // namespace halvenrod::app
