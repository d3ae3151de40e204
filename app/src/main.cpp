// Process entry: the embedded trust record first, then the mode from the first argument and
// from where the executable lies.

#include <fmt/core.h>

#include <cstdio>
#include <string_view>

#include "platform/process.hpp"
#include "updater/update_modes.hpp"
#include "updater/updater_trust.hpp"
#include "shell/windowed_app.hpp"

namespace app = halvenrod::app;

int main(int argc, char** argv) {
  // What started the launcher may hand it a lock that stands for the open launcher (the local
  // run's): the web view's helper processes, which inherit every descriptor not marked
  // close-on-exec, must not hold it after the launcher is gone.
  if (auto kept = halvenrod::platform::keep_inherited_descriptors(); !kept)
    fmt::print(stderr, "Inherited descriptors stay open to child processes: {}\n", kept.error().message);
  auto trust = app::read_updater_trust(app::embedded_updater_trust_text());
  if (!trust) {
    fmt::print(stderr, "Embedded updater trust: {}\n", trust.error().text());
    return 101;
  }
  // Compared byte for byte: only the exact switch in first position counts.
  const std::string_view first = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  const bool has_first = argc > 1;

  if (has_first && first == "--apply-launcher-update") {
    auto executable = halvenrod::platform::current_executable_path();
    if (!executable) return 1;
    return app::run_apply_update(*trust, *executable) ? 0 : 1;
  }
  if (auto executable = halvenrod::platform::current_executable_path(); executable && app::is_update_helper(*executable)) {
    return app::restore_launcher_update(*trust, *executable) ? 0 : 1;
  }
  if (has_first && first == "--update-launcher-cli") return app::run_update_cli(*trust) ? 0 : 1;
  return app::run_windowed(argc, argv, std::move(*trust));
}
