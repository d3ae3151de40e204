#include "launch/settings_guard.hpp"

#include <utility>

#include "core/launch_issue/launch_issue.hpp"

namespace halvenrod::app {

std::expected<bool, std::string> report_settings_error(core::CoreResult<bool> checkpoint,
                                                       const std::filesystem::path& instance) {
  if (checkpoint) return *checkpoint;
  core::record_launch_issue(instance, core::LaunchIssueCode::PackAccessDenied);
  return std::unexpected(core::user_message(std::move(checkpoint.error())));
}

core::CoreResult<void> write_settings_guard(core::CoreResult<core::InstallFolder> folder, bool restored) {
  if (!folder) return std::unexpected(std::move(folder.error()));
  core::InstallFolder open = std::move(*folder);
  return core::write_file_atomic(open, kSettingsGuardFile,
                                 restored ? R"({"restoredBeforeSetup":true})" : R"({"restoredBeforeSetup":false})");
}

}  // namespace halvenrod::app
