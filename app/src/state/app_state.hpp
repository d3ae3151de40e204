#pragma once
// The one shared state every command receives. Immutable after set-up except for the locks
// and atomics; lock order: the operation lock, then `account_flow`, then `session`;
// `session` before `preferences`, `launcher_update` before `account_flow`.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config/launcher_config.hpp"
#include "core/account/session.hpp"
#include "core/auth/account_flow.hpp"
#include "core/auth/session_cache.hpp"
#include "core/preferences/memory.hpp"
#include "core/preferences/preferences.hpp"
#include "state/guarded.hpp"
#include "platform/file_lock.hpp"
#include "updater/updater_trust.hpp"

namespace halvenrod::app {

struct AppState {
  std::optional<platform::FileLock> installation_lock;
  core::LauncherConfig config;
  std::filesystem::path data_dir;
  UpdaterTrust updater_trust;
  // Shared with the game watcher thread, which outlives no process but may outlive a command.
  std::shared_ptr<std::atomic<bool>> game_running = std::make_shared<std::atomic<bool>>(false);
  core::SessionCache session;
  core::FlowState account_flow;
  OperationLock operation_lock;
  Guarded<core::PreferencesValue> preferences;
  Guarded<std::optional<std::string>> launcher_update;
  // The system's free-memory figures, read by every memory check of a start; tests fix them.
  std::function<core::CoreResult<core::MemoryFigures>()> memory_figures = core::read_memory_figures;
  bool verification = false;
  std::atomic<bool> startup_acknowledged{false};

  // Whether this launcher can replace itself: portable and not for development.
  [[nodiscard]] bool launcher_update_supported() const { return config.portable_data && !config.development; }
};

}  // namespace halvenrod::app
