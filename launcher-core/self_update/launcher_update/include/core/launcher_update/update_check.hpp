#pragma once
// The update check: the signed release document fetched, verified against the installation's
// highest accepted release, and kept as the new highest one.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "core/http_fetch/http_fetch.hpp"
#include "core/launcher_update/release.hpp"
#include "core/launcher_update/updater_trust.hpp"

namespace halvenrod::core {

struct FetchedRelease {
  Release release;
  std::string text;  // the envelope exactly as fetched
};

// Rewrites ".launcher-updates/highest.json" after every successful verification, also when it
// did not change; a refused document leaves it as it was.
CoreResult<FetchedRelease> fetch_launcher_release(const UpdaterTrust& trust, const std::filesystem::path& launcher_folder,
                                                  std::string_view running_version, const FetchPolicy& policy = {},
                                                  const UnixClock& clock = unix_now);

}  // namespace halvenrod::core
