#include "launch/runtime_preparation.hpp"

#include "commands/guard_texts.hpp"

namespace halvenrod::app {

core::CoreResult<void> install_runtime(const RuntimeInputs&) { return {}; }

core::CoreResult<tessellark::Game> prepare_local_client(const RuntimeInputs&, const core::Session&, std::uint32_t) {
  return std::unexpected(core::CoreError::invalid(kNotAvailableYet));
}

core::CoreResult<tessellark::Game> prepare_server_launch(const RuntimeInputs&, const core::Server&,
                                                         const core::Session&, std::uint32_t) {
  return std::unexpected(core::CoreError::invalid(kNotAvailableYet));
}

core::CoreResult<InstalledPack> check_pack_on_disk(core::InstanceLock&, const core::LauncherConfig&,
                                                   std::string_view, core::EventSink&, PackCheckKind) {
  return std::unexpected(core::CoreError::invalid(kNotAvailableYet));
}

core::CoreResult<tessellark::Game> prepare_offline_runtime(const RuntimeInputs&, const core::Profile&) {
  return std::unexpected(core::CoreError::invalid(kNotAvailableYet));
}

core::CoreResult<tessellark::Game> prepare_lan_runtime(const RuntimeInputs&, const core::LauncherConfig&,
                                                       const core::Session&, std::string_view, std::uint16_t) {
  return std::unexpected(core::CoreError::invalid(kNotAvailableYet));
}

}  // namespace halvenrod::app
