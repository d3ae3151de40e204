#pragma once
// Why the last start of an instance failed. Only the code is stored (in
// "logs/last-launch-issue.json"); the stage and the suggested action follow from it through
// two constant tables, so an old record always reads with today's advice.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"

namespace halvenrod::core {

class InstallFolder;

enum class LaunchIssueStage : std::uint8_t { Catalog, Account, Manifest, Installation, Runtime, Memory, Game };

enum class LaunchIssueAction : std::uint8_t {
  Retry,
  SignIn,
  FreeSpace,
  Repair,
  Settings,
  Offline,
  WithoutShaders,
  Report,
};

enum class LaunchIssueCode : std::uint8_t {
  CatalogUnavailable,
  AccountRequired,
  SessionExpired,
  AccountUnavailable,
  PackUnavailable,
  ManifestFailed,
  PackDownloadFailed,
  PackDiskFull,
  PackAccessDenied,
  PackRepairNeeded,
  OfflineFilesIncomplete,
  RuntimePreparationFailed,
  RuntimeNetworkFailed,
  RuntimeDiskFull,
  RuntimeAccessDenied,
  RuntimeMemory,
  MemoryUnavailable,
  ShaderProbeFailed,
  GameStartFailed,
  GameMemory,
  GameShaderFailure,
  GameExited,
};

inline constexpr std::size_t kLaunchIssueCodeCount = 22;

struct LaunchIssue {
  LaunchIssueStage stage = LaunchIssueStage::Game;
  LaunchIssueCode code = LaunchIssueCode::GameExited;
  LaunchIssueAction action = LaunchIssueAction::Report;
  friend bool operator==(const LaunchIssue&, const LaunchIssue&) = default;
};

inline constexpr std::string_view kLaunchIssueFile = "logs/last-launch-issue.json";
inline constexpr std::size_t kLaunchIssueReadLimit = 256;

std::string_view stage_name(LaunchIssueStage stage);
std::string_view action_name(LaunchIssueAction action);
std::string_view code_name(LaunchIssueCode code);
std::optional<LaunchIssueCode> code_from_name(std::string_view name);

// The issue of a code, stage and action from the tables.
LaunchIssue launch_issue_of(LaunchIssueCode code);

// {"stage":…,"code":…,"action":…}, compact, in that order.
std::string launch_issue_json(const LaunchIssue& issue);

// The stored form: the code's name as one JSON string, nothing around it.
std::string launch_issue_record(LaunchIssueCode code);
// Reads a stored record: the JSON string form or the one-member object {"<code>": null}.
// Anything else (unknown or mis-cased names, trailing text) is no code.
std::optional<LaunchIssueCode> parse_launch_issue_record(std::string_view text);

// Replaces the instance's record; best effort, every failure is dropped (the previous
// record, or none, stays).
void record_launch_issue(const std::filesystem::path& instance, LaunchIssueCode code);
// The instance's last issue; every problem (missing folder, link, odd file) is no issue.
// Never creates anything.
std::optional<LaunchIssue> read_launch_issue(const std::filesystem::path& instance);
// Removes the record; a missing folder or record is success. Nothing is created.
CoreResult<void> clear_launch_issue(const std::filesystem::path& instance);

// A regular file below the folder, at most `limit` bytes, or nothing on any failure (a
// link, a folder, a file over the limit).
std::optional<std::string> read_instance_file(InstallFolder& folder, std::string_view relative, std::size_t limit);

// The page's support snapshot: {"launcherVersion":…,"stage":…,"code":…}, both null without issue.
std::string support_snapshot_json(std::string_view launcher_version, const std::optional<LaunchIssue>& issue);

}  // namespace halvenrod::core
