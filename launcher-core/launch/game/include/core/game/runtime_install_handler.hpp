#pragma once
// The launcher's handler of every runtime install: download progress and NeoForge processor
// starts become "installation-progress" events, and the mappings processor is done by the
// launcher itself.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/progress.hpp"
#include "core/mojmaps/mojmaps.hpp"
#include "core/runtime_report/runtime_report.hpp"
#include "tessellark/forge/loader.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kDownloadingComponentsMessage = "Загружаем игровые компоненты";
inline constexpr std::string_view kInstallingNeoForgeMessage = "Устанавливаем NeoForge";

class RuntimeInstallHandler final : public tessellark::LoaderHandler {
 public:
  // `runtime_folder` is "<data directory>/runtime", where the versions and libraries are.
  RuntimeInstallHandler(std::filesystem::path runtime_folder, EventSink& events, MojmapsOptions mojmaps = {});

  void on_event(const tessellark::InstallEvent& event) override;
  std::expected<bool, platform::Error> on_processor(const std::vector<std::string>& arguments) override;

  // The mappings step's failure, kept for the report: the installer only sees its text.
  [[nodiscard]] const std::optional<MojmapsStepError>& mappings_failure() const { return mappings_failure_; }

 private:
  std::filesystem::path runtime_folder_;
  EventSink* events_;
  MojmapsOptions mojmaps_;
  std::optional<MojmapsStepError> mappings_failure_;
};

// A failed install in the runtime report's terms, with the mappings step's own cause when
// that is what stopped it.
RuntimeFailure runtime_failure_of(const tessellark::LoaderError& error, const RuntimeInstallHandler& handler);

}  // namespace halvenrod::core
