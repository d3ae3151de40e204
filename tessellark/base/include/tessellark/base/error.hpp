#pragma once
// The failure value of the base installer and of each of its steps.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/http/error.hpp"
#include "common/json/error.hpp"
#include "platform/error.hpp"
#include "tessellark/download/entry.hpp"
#include "tessellark/records/gav.hpp"

namespace tessellark {

// What a ContextError wraps: a file-system error, a JSON reading error, an HTTP client
// error, or the message of another reader (the zip archive reader).
using ErrorSource = std::variant<halvenrod::platform::Error, halvenrod::json::Error, halvenrod::http::Error,
                                 std::string>;

std::string to_string(const ErrorSource& source);

struct BaseInstallError {
  enum class Kind : std::uint32_t {
    HierarchyLoop = 0,
    VersionNotFound = 1,
    AssetIndexNotFound = 2,
    ClientJarNotFound = 3,
    LibraryNotFound = 4,
    JvmNotFound = 5,
    MainClassNotFound = 6,
    DownloadCancelled = 7,
    DownloadFailed = 8,
    ContextError = 9,
  };

  Kind kind = Kind::ContextError;
  // The version id (HierarchyLoop, VersionNotFound) or the asset index id (AssetIndexNotFound).
  std::string id{};
  std::optional<Gav> gav{};   // LibraryNotFound
  std::uint32_t major = 0;    // JvmNotFound
  DownloadBatchResult batch{};  // DownloadFailed
  std::optional<ErrorSource> source{};  // ContextError
  std::string context{};                // ContextError

  static BaseInstallError hierarchy_loop(std::string version);
  static BaseInstallError version_not_found(std::string version);
  static BaseInstallError asset_index_not_found(std::string id);
  static BaseInstallError client_jar_not_found();
  static BaseInstallError library_not_found(Gav gav);
  static BaseInstallError jvm_not_found(std::uint32_t major);
  static BaseInstallError main_class_not_found();
  static BaseInstallError download_cancelled();
  static BaseInstallError download_failed(DownloadBatchResult batch);
  static BaseInstallError context_error(ErrorSource source, std::string context);

  [[nodiscard]] bool is(Kind k) const { return kind == k; }
  // One English line for logs and diagnostics.
  [[nodiscard]] std::string message() const;
};

template <class T>
using BaseResult = std::expected<T, BaseInstallError>;

inline constexpr std::string_view kUnsafePathMessage = "path is not relative or contains unsafe components";

// "create dir: <folder>" around an I/O error.
BaseInstallError create_dir_error(halvenrod::platform::Error error, const std::filesystem::path& folder);

// A name or relative path taken from a downloaded document, checked before it is joined to a
// folder: every component a plain name ("." skipped), no root, no "..", no NUL. The failure
// is an invalid-input ContextError with the text itself as context.
BaseResult<std::filesystem::path> safe_relative_path(std::string_view text);
// The same for a text that must stay one path component (a version or index id).
BaseResult<std::filesystem::path> safe_file_name(std::string_view text);

}  // namespace tessellark
