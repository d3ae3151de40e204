#pragma once
// A failed preparation of the game runtime (Java, the game, the loader and its installer
// processors, the mappings step), sorted into one diagnostic code with its own sentence,
// recorded as the instance's launch issue and written for support into
// "logs/runtime-preparation-error.json". The report carries facts (error codes, status, host,
// processor, counts), never file contents.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/launch_issue/launch_issue.hpp"

namespace tessellark {
struct BaseInstallError;
}

namespace halvenrod::core {

inline constexpr std::string_view kRuntimeReportFile = "logs/runtime-preparation-error.json";
inline constexpr std::size_t kProcessorOutputScanned = 65536;
inline constexpr std::size_t kMaxCauseLinks = 12;

// One link of an error's chain of causes, as far as the report looks into it.
struct CauseLink {
  enum class Kind : std::uint8_t {
    Io,        // an I/O error
    Http,      // an HTTP client error
    Mappings,  // the launcher's own mappings step
    Core,      // a launcher core error (looked through to its cause)
    Other,
  };
  Kind kind = Kind::Other;
  // Io: the error's kind name ("PermissionDenied", "StorageFull", …) and the system's code.
  std::string io_kind;
  std::optional<std::int32_t> os_error;
  // Io: the next link is the error this I/O error wraps (an HTTP, mappings or core error),
  // and the walk goes on there instead of classifying the I/O error itself.
  bool wraps_next = false;
  // Http: the request's URL and the response status when known. Mappings: the host and
  // status of its HTTP failure (integrity failure when `mappings_integrity`).
  std::optional<std::string> url;
  std::optional<std::uint16_t> http_status;
  bool mappings_integrity = false;
  std::string host;

  static CauseLink io(std::string kind, std::optional<std::int32_t> os_error, bool wraps_next = false);
  static CauseLink http(std::optional<std::string> url, std::optional<std::uint16_t> status);
  static CauseLink mappings_integrity_failure();
  static CauseLink mappings_http(std::string host, std::uint16_t status);
  static CauseLink core();
  static CauseLink other();
};
using CauseChain = std::vector<CauseLink>;

// The failure kinds of the game-install library that the report tells apart.
struct ProcessorFailure {
  std::string processor;  // the processor jar's Maven coordinate
  std::string std_out;
  std::string std_err;
  std::int32_t exit_code = 0;
};
struct ProcessorOutputMismatch {};
struct NoJavaRuntime {};
struct FailedDownload {
  enum class Kind : std::uint8_t { CacheUnavailable, InvalidSize, InvalidSha1, InvalidStatus, Internal };
  Kind kind = Kind::Internal;
  std::string url;
  std::uint16_t status = 0;  // InvalidStatus
  CauseChain cause;          // Internal
};
struct DownloadBatchFailure {
  std::vector<FailedDownload> failed;  // in the order of the batch's failed indexes
};
struct OperationFailure {
  std::string context;  // the failed step ("spawn: …", "create dir: …", …)
  CauseChain cause;
};
struct OtherInstallFailure {};
using RuntimeFailure = std::variant<ProcessorFailure, ProcessorOutputMismatch, NoJavaRuntime, DownloadBatchFailure,
                                    OperationFailure, OtherInstallFailure>;

// The base installer's failure in the report's terms.
RuntimeFailure runtime_failure_of(const tessellark::BaseInstallError& error);
// The name of an I/O error kind for a system error code (Linux errno).
std::string_view io_kind_name(int os_error);

struct RuntimePreparationReport {
  std::string launcher_version;
  std::string code;
  std::string message;
  std::optional<std::int32_t> os_error;
  std::optional<std::uint16_t> http_status;
  std::optional<std::string> host;
  std::optional<std::string> processor;
  std::optional<std::int32_t> exit_code;
  std::uint64_t failed_downloads = 0;
  std::optional<std::string> io_kind;
  std::optional<std::string> operation;
};

RuntimePreparationReport classify_runtime_failure(const RuntimeFailure& failure, std::string_view launcher_version);
RuntimePreparationReport classify_runtime_error(const CauseChain& chain, std::string_view launcher_version);
RuntimePreparationReport download_error_code(const FailedDownload& entry, std::string_view launcher_version);
// The launch issue a diagnostic code records.
LaunchIssueCode issue_of_diagnostic(std::string_view code);
// Two-space indented JSON, keys in the report's order, no final line end.
std::string runtime_report_json(const RuntimePreparationReport& report);

// Classifies, records the issue, writes the report and answers the player's sentence
// (pointing at the report, or asking to pass the code on when it could not be written).
std::string write_runtime_preparation_report(const std::filesystem::path& instance, const RuntimeFailure& failure,
                                             std::string_view launcher_version);
// The same, taking the failure over.
std::string report_runtime_failure(const std::filesystem::path& instance, RuntimeFailure failure,
                                   std::string_view launcher_version);

}  // namespace halvenrod::core
