/*
 * Builds the error values of an install, turns them into text, and checks names from documents
 * before they become paths. Each factory sets the kind and just the fields that message() reads
 * for that kind, so a new kind needs both a factory and a case there. The path checks work on the
 * text alone and never look at the disk.
 */
#include "tessellark/base/error.hpp"

#include <fmt/format.h>

namespace tessellark {

namespace platform = halvenrod::platform;

std::string to_string(const ErrorSource& source) {
  // std::visit needs an overload for every alternative, so adding a source type that none of these
  // accepts stops the build here.
  struct Visitor {
    std::string operator()(const platform::Error& e) const { return e.message; }
    std::string operator()(const halvenrod::json::Error& e) const { return e.text(); }
    std::string operator()(const halvenrod::http::Error& e) const { return e.message; }
    std::string operator()(const std::string& e) const { return e; }
  };
  return std::visit(Visitor{}, source);
}

BaseInstallError BaseInstallError::hierarchy_loop(std::string version) {
  BaseInstallError e;
  e.kind = Kind::HierarchyLoop;
  e.id = std::move(version);
  return e;
}
BaseInstallError BaseInstallError::version_not_found(std::string version) {
  BaseInstallError e;
  e.kind = Kind::VersionNotFound;
  e.id = std::move(version);
  return e;
}
BaseInstallError BaseInstallError::asset_index_not_found(std::string id) {
  BaseInstallError e;
  e.kind = Kind::AssetIndexNotFound;
  e.id = std::move(id);
  return e;
}
BaseInstallError BaseInstallError::client_jar_not_found() {
  BaseInstallError e;
  e.kind = Kind::ClientJarNotFound;
  return e;
}
BaseInstallError BaseInstallError::library_not_found(Gav gav) {
  BaseInstallError e;
  e.kind = Kind::LibraryNotFound;
  e.gav = std::move(gav);
  return e;
}
BaseInstallError BaseInstallError::jvm_not_found(std::uint32_t major) {
  BaseInstallError e;
  e.kind = Kind::JvmNotFound;
  e.major = major;
  return e;
}
BaseInstallError BaseInstallError::main_class_not_found() {
  BaseInstallError e;
  e.kind = Kind::MainClassNotFound;
  return e;
}
BaseInstallError BaseInstallError::download_cancelled() {
  BaseInstallError e;
  e.kind = Kind::DownloadCancelled;
  return e;
}
// Keeps the whole batch result, from which message() takes the count and the first failure.
BaseInstallError BaseInstallError::download_failed(DownloadBatchResult batch) {
  BaseInstallError e;
  e.kind = Kind::DownloadFailed;
  e.batch = std::move(batch);
  return e;
}
BaseInstallError BaseInstallError::context_error(ErrorSource source, std::string context) {
  BaseInstallError e;
  e.kind = Kind::ContextError;
  e.source = std::move(source);
  e.context = std::move(context);
  return e;
}

std::string BaseInstallError::message() const {
  switch (kind) {
    case Kind::HierarchyLoop:
      return fmt::format("version {} inherits from itself", id);
    case Kind::VersionNotFound:
      return fmt::format("version not found: {}", id);
    case Kind::AssetIndexNotFound:
      return fmt::format("asset index not found: {}", id);
    case Kind::ClientJarNotFound:
      return "client jar not found";
    case Kind::LibraryNotFound:
      return fmt::format("library not found: {}", gav ? gav->text() : std::string());
    case Kind::JvmNotFound:
      return fmt::format("no Java {} found", major);
    case Kind::MainClassNotFound:
      return "main class not found";
    case Kind::DownloadCancelled:
      return "download cancelled";
    case Kind::DownloadFailed: {
      std::string text = fmt::format("{} download(s) failed", batch.failed.size());
      // `failed` holds indices into `results`. With failed = {2, 5} the text is "2 download(s)
      // failed, first: " and the error of results[2]. The bounds and value tests keep a batch
      // whose lists disagree from being read out of range.
      if (!batch.failed.empty() && batch.failed.front() < batch.results.size()) {
        const auto& first = batch.results[batch.failed.front()];
        if (!first) text += fmt::format(", first: {}", to_string(first.error()));
      }
      return text;
    }
    case Kind::ContextError:
      return fmt::format("{}: {}", context, source ? to_string(*source) : std::string());
  }
  // Reached only if `kind` holds a value that no case names.
  return "install failed";
}

BaseInstallError create_dir_error(platform::Error error, const std::filesystem::path& folder) {
  return BaseInstallError::context_error(std::move(error), fmt::format("create dir: {}", folder.string()));
}

namespace {
// The refused text becomes the context, so the message shows it in front of the reason.
BaseInstallError unsafe(std::string_view text) {
  return BaseInstallError::context_error(platform::make_error(platform::ErrorKind::InvalidArgument,
                                                              std::string(kUnsafePathMessage)),
                                         std::string(text));
}
}  // namespace

// Rebuilds the path part by part, dropping empty and "." parts: "a//./b" becomes "a/b". Any ".."
// is refused, even in "a/../b", which would stay inside. A leading slash is refused because
// appending an absolute path to a folder replaces the folder, and a NUL because system calls would
// end the path there.
BaseResult<std::filesystem::path> safe_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.find('\0') != std::string_view::npos)
    return std::unexpected(unsafe(text));
  std::filesystem::path out;
  std::size_t start = 0;
  // The bound includes the end of the text: for "a/" the last round starts at 2, finds an empty
  // part and skips it, and the next start of 3 ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(start, end - start);
    if (part == "..") return std::unexpected(unsafe(text));
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  // Text such as "./." has no real part left and would name the base folder itself.
  if (out.empty()) return std::unexpected(unsafe(text));
  return out;
}

// Accepts exactly one path component. Dots inside a name are fine: "a..b" passes, while ".." alone
// does not.
BaseResult<std::filesystem::path> safe_file_name(std::string_view text) {
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos ||
      text.find('\0') != std::string_view::npos)
    return std::unexpected(unsafe(text));
  return std::filesystem::path(std::string(text));
}

}  // namespace tessellark
