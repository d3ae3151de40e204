#pragma once
// Launcher releases: the signed release record, its reader and the one routine that decides
// whether a release may be trusted. Pure: callers hand in every text; nothing touches disk.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.hpp"
#include "common/url/url.hpp"
#include "core/config/launcher_config.hpp"
#include "core/errors/core_error.hpp"
#include "core/launcher_update/updater_trust.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kReleaseProduct = "halvenrod-launcher";
// This build runs on Linux; a release for another platform is never ours to install.
inline constexpr std::string_view kReleasePlatform = "linux-x86_64";
inline constexpr std::string_view kReleaseChannel = "stable";
inline constexpr std::string_view kReleaseMetadataPath = "/launcher/latest.json";
inline constexpr std::uint64_t kReleaseMinSize = 4096;
inline constexpr std::uint64_t kReleaseMaxSize = 134217728;
inline constexpr std::uint64_t kReleaseMaxLifetime = 3888000;  // 45 days
inline constexpr std::size_t kReleaseNotesLimit = 2000;

inline constexpr std::string_view kBadLauncherVersionMessage = "Неверная версия лаунчера";
inline constexpr std::string_view kUnstableLauncherVersionMessage = "Неверная версия стабильного лаунчера";
inline constexpr std::string_view kStaleReleaseMessage =
    "Обновление лаунчера устарело или не соответствует доверенному каналу";
inline constexpr std::string_view kReleaseRollbackMessage = "Попытка отката или подмены выпуска лаунчера";

struct Release {
  std::uint32_t schema = 0;
  std::string product;
  std::string platform;
  std::string channel;
  std::string version;
  std::uint64_t sequence = 0;
  std::uint64_t expires_at = 0;  // Unix seconds
  url::Url url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string notes;
};

// Strict: the eleven members, each once, nothing else.
json::Result<Release> read_release(std::string_view payload);

struct LauncherVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend auto operator<=>(const LauncherVersion&, const LauncherVersion&) = default;
};

// A canonical MAJOR.MINOR.PATCH text; a pre-release or build part is not a stable launcher.
CoreResult<LauncherVersion> parse_launcher_version(std::string_view text);

// The launcher configuration whose checks and key decoding the release reader borrows.
LauncherConfig update_trust_config(const UpdaterTrust& trust);

CoreResult<Release> open_release_envelope(const LauncherConfig& config, std::string_view text);

// Whole seconds since 1970; a clock before 1970 reads as 0.
std::uint64_t unix_now();
using UnixClock = std::function<std::uint64_t()>;

// The release in `text`, if this build may trust it: channel, expiry, floors, the executable's
// fixed address, and no step back from `highest` (the last accepted envelope text, if any).
CoreResult<Release> verify_launcher_release(const UpdaterTrust& trust, std::string_view text,
                                            std::string_view installed_version,
                                            std::optional<std::string_view> highest,
                                            const UnixClock& clock = unix_now);

// "/launcher/releases/<version>-<sha256>.exe": the only path a release executable is taken from.
std::string release_executable_path(const Release& release);

}  // namespace halvenrod::core
