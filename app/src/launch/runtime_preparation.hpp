#pragma once
// The launch flows' calls into the preparation of Java 21, the game and NeoForge: each takes
// its own copies of what it needs and runs to its end on the calling thread.

#include <cstdint>
#include <filesystem>

#include "core/account/session.hpp"
#include "core/catalog/catalog.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"
#include "core/errors/progress.hpp"
#include "core/install/instance_state.hpp"
#include "core/manifest/manifest.hpp"
#include "tessellark/base/installer.hpp"

namespace halvenrod::app {

struct RuntimeInputs {
  const core::LauncherConfig& config;
  const std::filesystem::path& data_dir;
  const core::Manifest& manifest;
  const std::filesystem::path& instance;
  core::EventSink& events;
};

// Installs or checks the runtime without starting anything.
core::CoreResult<void> install_runtime(const RuntimeInputs& inputs);
// The launch command of a catalog entry that has no game server yet.
core::CoreResult<tessellark::Game> prepare_local_client(const RuntimeInputs& inputs, const core::Session& session,
                                                        std::uint32_t heap_mb);
// The launch command that joins the entry's game server.
core::CoreResult<tessellark::Game> prepare_server_launch(const RuntimeInputs& inputs, const core::Server& entry,
                                                         const core::Session& session, std::uint32_t heap_mb);

// The starts without a network take the runtime from the download cache alone.
// The offline game as `player`, multiplayer and chat off, from the cache alone.
core::CoreResult<tessellark::Game> prepare_offline_runtime(const RuntimeInputs& inputs, const core::Profile& player);
// The game that joins the home server as the LAN session's player, from the cache alone; its
// account properties and agent point at `lan_config`'s account service.
core::CoreResult<tessellark::Game> prepare_lan_runtime(const RuntimeInputs& inputs,
                                                       const core::LauncherConfig& lan_config,
                                                       const core::Session& lan_session, std::string_view host,
                                                       std::uint16_t port);

}  // namespace halvenrod::app
