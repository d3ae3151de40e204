#pragma once
// The slow part of a start, run off the command's task: configuration and manifest checks,
// Java 21, the game and NeoForge through the game-install library, the Java check, and the
// launch command with the account, the authentication agent and the memory options.
//
// Each function blocks its thread for the whole install; a failure of the library is
// reported in the instance ("logs/runtime-preparation-error.json", the launch issue) and
// comes back as the player's sentence.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/account/session.hpp"
#include "core/catalog/catalog.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"
#include "core/errors/progress.hpp"
#include "core/game/runtime_install_handler.hpp"
#include "core/manifest/manifest.hpp"
#include "tessellark/base/installer.hpp"
#include "tessellark/forge/loader.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kStaleManifestMessage = "Манифест устарел или не поддерживается. Проверь время на компьютере";
inline constexpr std::string_view kLocalClientDisabledMessage = "Локальный запуск клиента не включён";
inline constexpr std::string_view kBuildNotPublishedMessage = "Для этого сервера ещё не опубликована игровая сборка";
inline constexpr std::string_view kBadGameServerAddressMessage = "Неверный адрес игрового сервера";
inline constexpr std::string_view kServerWithoutHostMessage = "Неверный адрес сервера";
inline constexpr std::string_view kWrongJavaMessage = "Установленная Java не соответствует версии21";
inline constexpr std::string_view kInstallingRuntimeMessage = "Устанавливаем Java 21, Minecraft и NeoForge";
inline constexpr std::string_view kCheckingRuntimeMessage = "Проверяем Java 21, Minecraft и NeoForge";
inline constexpr std::string_view kPreparingClientMessage = "Готовим клиент Minecraft";
inline constexpr std::uint16_t kDefaultGamePort = 25565;

// What the tasks share and own: the copies the flow moves into them.
struct RuntimeTaskInputs {
  EventSink* events = nullptr;  // where "installation-progress" goes; must outlive the task
  LauncherConfig config;
  Manifest manifest;
  std::filesystem::path data_dir;
  std::filesystem::path instance;
};

struct PreparedRuntime {
  std::filesystem::path java;
  std::string minecraft;
  std::string loader_version;
};

// Prepare mode: installs everything, checks the Java and puts the agent's jar in place.
CoreResult<PreparedRuntime> install_runtime_task(RuntimeTaskInputs inputs);
// Launch mode, a catalog server that is not playable: the game as a local client.
CoreResult<tessellark::Game> prepare_local_client_task(RuntimeTaskInputs inputs, Session session,
                                                       std::uint32_t heap_mb);
// Launch mode, a playable server: the game joins it on start.
CoreResult<tessellark::Game> prepare_server_launch_task(RuntimeTaskInputs inputs, Server server, Session session,
                                                        std::uint32_t heap_mb);

CoreResult<tessellark::Game> build_server_launch(const LauncherConfig& config, const Manifest& manifest,
                                                 std::string_view server_address, const Session& session,
                                                 const std::filesystem::path& data_dir,
                                                 const std::filesystem::path& instance, std::uint32_t heap_mb,
                                                 EventSink& events);

// install_loader with the handler; the handler is the caller's and outlives the call.
tessellark::LoaderResult<tessellark::Game> run_local_client_installer(tessellark::LoaderInstaller& installer,
                                                                      RuntimeInstallHandler& handler);

// ---- pieces the tasks are made of (also used by the offline and LAN starts) ----

// Configuration, then schema 1 and an expiry after `now` (Unix seconds), then the pack rules.
CoreResult<void> check_task_inputs(const LauncherConfig& config, const Manifest& manifest, std::uint64_t now);
// The same with the system clock (a clock before 1970 counts as 0).
CoreResult<void> check_task_inputs(const LauncherConfig& config, const Manifest& manifest);

// The host and port of a catalog "address" ("host", "host:port", "[v6]:port").
struct GameServerAddress {
  std::string host;
  std::uint16_t port = kDefaultGamePort;
};
CoreResult<GameServerAddress> parse_game_server_address(std::string_view address);

// Runs `java --version` without the Java option variables; the first line's second word
// must begin with "21.".
CoreResult<void> check_java_version(const std::filesystem::path& java);
// The verdict on captured output alone (exit code 0 required).
bool is_java_21_output(int exit_code, std::string_view std_out);

// The library's failure, reported in the instance; the player's sentence as an Invalid error.
CoreError report_install_failure(const std::filesystem::path& instance, const tessellark::LoaderError& error,
                                 const RuntimeInstallHandler& handler);

}  // namespace halvenrod::core
