#pragma once
// Where the self-update keeps its files beside the launcher executable. Every path is relative
// to the launcher folder and goes through its folder handle.

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"
#include "core/paths/install_folder.hpp"

namespace halvenrod::core {

inline constexpr std::string_view kUpdatesFolder = ".launcher-updates";
inline constexpr std::string_view kHighestReleaseFile = ".launcher-updates/highest.json";
inline constexpr std::string_view kPendingJobFile = ".launcher-updates/pending.json";
inline constexpr std::string_view kLastResultFile = ".launcher-updates/last-result.json";
inline constexpr std::string_view kInstallationLockFile = ".launcher-updates/installation.lock";

// The release download's resumable slot and where the finished file lands until a transaction
// takes its bytes.
inline constexpr std::string_view kReleaseDownloadPart = ".launcher-updates/download.part";
inline constexpr std::string_view kReleaseDownloadReceipt = ".launcher-updates/download.json";
inline constexpr std::string_view kReleaseDownloadNext = ".launcher-updates/download.next";
inline constexpr std::string_view kReleaseDownloadFile = ".launcher-updates/download.exe";

// The highest release envelope accepted so far, byte for byte; nullopt before the first check.
CoreResult<std::optional<std::string>> read_highest_release(InstallFolder& folder);

}  // namespace halvenrod::core
